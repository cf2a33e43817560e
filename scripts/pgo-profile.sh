#!/usr/bin/env bash
# Writes the committed profile of the Debian package and the container image
# anew (packaging/pgo/*.gcda): builds the instrumented server from a fresh
# copy of the tree in <copy>/obj with relative source paths, as those builds
# compile (cmake/pgo.cmake), runs the training client against it on
# 127.0.0.1 and copies the profile it writes. Run it (`make profile`) after
# changing the server's code, and commit packaging/pgo with the change:
# packaging/build-deb.sh fails on a profile that no longer fits the source.
#   scripts/pgo-profile.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$("$repo/packaging/build-deb.sh" --tree "$work")
cmake -S "$tree" -B "$tree/obj" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLYCARD_TESTS=OFF \
  -DTALLYCARD_PGO=OFF -DTALLYCARD_LTO=OFF -DTALLYCARD_PGO_STAGE=generate \
  -DTALLYCARD_PGO_PROFILE_DIR="$work/profile" -DTALLYCARD_PGO_RELATIVE_PATHS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/configure.log" \
  || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$tree/obj" -j "$(nproc)" --target tallycard tallycard_train >"$work/build.log" 2>&1 \
  || { tail -n 40 "$work/build.log" >&2; exit 1; }
# The build runs instrumented tools of its own; only the training counts.
rm -rf "$work/profile"
"$tree/obj/tools/pgo/tallycard_train" "$tree/obj/tallycard"
rm -f "$repo"/packaging/pgo/*.gcda
mkdir -p "$repo/packaging/pgo"
cp "$work"/profile/*.gcda "$repo/packaging/pgo/"
echo "packaging/pgo: $(ls "$repo"/packaging/pgo/*.gcda | wc -l) profile files written"
