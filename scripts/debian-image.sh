#!/usr/bin/env bash
# Builds a Debian 12 image from Debian's own packages, for the tests and
# image builds that run where no container registry is reachable:
#   scripts/debian-image.sh [--bare] NAME [PACKAGE...]
# makes localhost/NAME from a minimal bookworm root with PACKAGEs added, and
# prints the image's name. With --bare the image holds only PACKAGEs and what
# they depend on, unpacked and never configured: no shell, no package manager,
# a base for final images that run one executable. An image of that name
# that already exists is kept, so repeated runs cost nothing;
# TALLYCARD_REBUILD_IMAGES=1 rebuilds.
# Needs root, podman and mmdebstrap (installed when missing).
set -euo pipefail

variant=minbase
if [ "${1:-}" = --bare ]; then variant=extract; shift; fi
[ $# -ge 1 ] || { echo "usage: $0 [--bare] NAME [PACKAGE...]" >&2; exit 2; }
name=$1; shift
image=localhost/$name

[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (podman and mmdebstrap)" >&2; exit 1; }
for tool in podman mmdebstrap; do
  command -v "$tool" >/dev/null && continue
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends podman runc mmdebstrap >/dev/null
  break
done

if [ "${TALLYCARD_REBUILD_IMAGES:-0}" != 1 ] && podman image exists "$image"; then
  echo "$image"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
include=()
[ $# -gt 0 ] && include=("--include=$(IFS=,; echo "$*")")
mmdebstrap --quiet --variant="$variant" "${include[@]}" bookworm "$work/rootfs.tar" >&2
podman import --quiet "$work/rootfs.tar" "$image" >/dev/null
echo "$image"
