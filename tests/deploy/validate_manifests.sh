#!/usr/bin/env bash
# Renders deploy/k8s as `kubectl apply -k` would send it (kubectl kustomize,
# Debian's kubernetes-client) and checks it against the Kubernetes API's
# schemas with unknown fields rejected (schema/validate.mjs), and against
# the TypeScript declarations of the oldest Kubernetes they are for
# (kubernetes-types), together with its table of broken manifests that must
# be rejected.
#   validate_manifests.sh [DIR]     DIR defaults to deploy/k8s
# As root, installs kubernetes-client and the schema packages (npm ci) when
# missing; otherwise, or when Node.js is missing, exits 77 (skipped) with the
# command that installs them. About 3 s (15 s with npm ci).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-$here/../../deploy/k8s}
skip() { echo "SKIPPED: $*"; exit 77; }

if ! command -v kubectl >/dev/null; then
  [ "$(id -u)" -eq 0 ] || skip "kubectl missing; run: sudo apt-get install kubernetes-client"
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq kubernetes-client >/dev/null; } \
    || skip "kubernetes-client could not be installed"
fi
command -v node >/dev/null || skip "Node.js missing; run: sudo apt-get install nodejs npm"
# Every package of package.json, so that a checkout from before one was
# added gets it too.
if [ ! -d "$here/schema/node_modules/kubernetes-models" ] || [ ! -d "$here/schema/node_modules/kubernetes-types" ]; then
  [ "$(id -u)" -eq 0 ] || skip "schema packages missing; run: (cd tests/deploy/schema && npm ci)"
  (cd "$here/schema" && npm ci --no-audit --no-fund --silent) || skip "npm ci failed in tests/deploy/schema"
fi

rendered=$(mktemp --suffix=.yaml)
trap 'rm -f "$rendered"' EXIT
kubectl kustomize "$dir" >"$rendered"
node "$here/schema/validate.mjs" --self-test "$rendered"
