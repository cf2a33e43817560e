#!/usr/bin/env bash
# Builds the program and the stress client in build-stress and runs every
# stress run, full size by default, the ctest sizes with --short. Each run
# starts its own server on a free loopback port and stops it by its PID.
#   tests/stress/run.sh [--short] [RUN...]   RUN: load slow faults fdlimit ranges fair abort
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${STRESS_BUILD_DIR:-$root/build-stress}
size=()
if [ "${1:-}" = "--short" ]; then size=(--short); shift; fi
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(load slow faults fdlimit ranges fair abort)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tallycard abort_server stress_client >/dev/null
# 10,000 connections need as many descriptors on each side.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

failed=0
for run in "${runs[@]}"; do
  server=$build/tallycard
  [ "$run" = abort ] && server=$build/tests/stress/abort_server
  echo "== $run"
  "$build/tests/stress/stress_client" "$run" "${size[@]}" --server "$server" \
    --public "$root/public" --work "$build/tests/stress" || failed=1
done
exit $failed
