#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60),
# several at once, each from a scratch copy of its seed corpus so the repo's
# seeds stay as committed. Prints each target's executions; fails when a
# target finds a crash, a leak or a hang.
#   fuzz/run.sh [SECONDS] [TARGET...]     JOBS=n limits targets run at once
set -euo pipefail

seconds=${1:-60}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
# Leave a few cores to whoever else uses the machine.
jobs=${JOBS:-$(( $(nproc) > 6 ? $(nproc) - 4 : 2 ))}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYCARD_FUZZ=ON \
  -DTALLYCARD_SANITIZE=address,undefined -DTALLYCARD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$jobs" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

seeds_of() {  # the repo's seed folder of a target
  case $1 in
    request_parser_fuzz) echo "$root/fuzz/corpus/request" ;;
    *) echo "$root/fuzz/corpus/${1%_fuzz}" ;;
  esac
}
dict_of() {
  case $1 in
    template_fuzz) echo "$root/fuzz/dict/template.dict" ;;
    html_scan_fuzz) echo "$root/fuzz/dict/html.dict" ;;
    flags_fuzz) echo "$root/fuzz/dict/flags.dict" ;;
    pattern_fuzz | mime_fuzz) echo "" ;;
    *) echo "$root/fuzz/dict/http.dict" ;;
  esac
}

run_one() {
  local target=$1 work=$build/fuzz-run/$1
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
  local seeds; seeds=$(seeds_of "$target")
  if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/corpus/"; fi
  local dict; dict=$(dict_of "$target")
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$work/artifacts/")
  if [ -n "$dict" ]; then args+=(-dict="$dict"); fi
  "$build/fuzz/$target" "${args[@]}" "$work/corpus" >"$work/log" 2>&1
}

pids=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$target" &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]} work=$build/fuzz-run/${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log" | grep -o '[0-9]*$' || echo '?')
  corpus=$(find "$work/corpus" -type f | wc -l)
  artifacts=$(find "$work/artifacts" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$artifacts" -ne 0 ]; then
    failed=1
    printf '%-22s FAILED  execs=%s (log %s)\n' "$target" "$runs" "$work/log"
    grep -m3 -E 'ERROR|SUMMARY|deadly|Test unit written' "$work/log" || true
  else
    printf '%-22s ok      execs=%-12s corpus=%s\n' "$target" "$runs" "$corpus"
  fi
done
exit $failed
