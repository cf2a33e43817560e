#!/usr/bin/env bash
# Installs what building, running and testing tallycard needs, when it is
# missing. As root it installs with apt-get (and npm for the browser tests);
# otherwise it prints the one command that would, and fails.
#   scripts/deps.sh build   the compiler, CMake and Ninja: what building, running
#                           and packaging the server need
#   scripts/deps.sh test    the above, plus the test and benchmark libraries,
#                           Node.js, npm and Chromium
#   scripts/deps.sh fuzz    the above, plus clang and its fuzzing runtime
#   scripts/deps.sh package the build's, plus debhelper, lintian,
#                           hardening-check (devscripts), autopkgtest with
#                           podman, piuparts with mmdebstrap, and reprotest
#                           with faketime, disorderfs and sudo
set -euo pipefail
cd "$(dirname "$0")/.."

want=(g++ cmake ninja-build dpkg-dev)
if [ "${1:-build}" = fuzz ]; then
  want+=(clang libclang-rt-dev)
fi
if [ "${1:-build}" = package ]; then
  want+=(build-essential debhelper lintian devscripts autopkgtest podman runc mmdebstrap piuparts
         reprotest faketime disorderfs fuse3 sudo)
fi
if [ "${1:-build}" = test ]; then
  # build-essential, debhelper: the deploy tests build the Debian package.
  want+=(libgtest-dev libgmock-dev libbenchmark-dev chromium shared-mime-info python3 python3-yaml systemd
         build-essential debhelper)
  # Node.js may come from elsewhere with npm built in; only a missing
  # command asks for Debian's packages.
  command -v node >/dev/null || want+=(nodejs)
  command -v npm >/dev/null || want+=(npm)
fi

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

if [ "${1:-build}" = test ] && [ -f tests/browser/package-lock.json ] && [ ! -d tests/browser/node_modules ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi
