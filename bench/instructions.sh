#!/usr/bin/env bash
# Instructions per request in tallycard's own process (user space only),
# counted by callgrind: steady on a machine whose timings swing, so a change
# to the hot path can be judged before a load run. One worker; wrk keeps a
# few connections alive; counting starts after a warm-up.
#
#   bench/instructions.sh [--duration S] [--top N] [--pipeline D] [PATH...]
#                                                          (default: /hello /)
#
# Builds Release with symbols in build-bench-instr/ unless TALLYCARD_BIN names
# a binary. Prints, per path, the requests, the instructions per request and
# the N functions with the most instructions of their own. Loopback only.
# --pipeline D sends D requests per write (bench/pipeline.lua). With
# BENCH_KEEP set, the callgrind file of each path is kept, its source
# paths made absolute for callgrind_annotate's per-line view.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

duration=3
top=15
pipeline=0
paths=()
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --top) top="$2"; shift 2 ;;
    --pipeline) pipeline="$2"; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "instructions: unknown argument: $1" >&2; exit 2 ;;
    *) paths+=("$1"); shift ;;
  esac
done
[ ${#paths[@]} -gt 0 ] || paths=(/hello /)
script="$here/stats.lua"
if [ "$pipeline" -gt 0 ]; then script="$here/pipeline.lua"; fi
export PIPELINE_DEPTH="$pipeline"

source "$here/lib.sh"
package_of[valgrind]=valgrind
package_of[callgrind_control]=valgrind
ensure_tools valgrind callgrind_control wrk curl taskset
resolve_tallycard Release "$repo/build-bench-instr" -DCMAKE_CXX_FLAGS=-g

split_cpus 1
for path in "${paths[@]}"; do
  port="$(free_port 18300)"
  out="$tmp/callgrind.out"
  # Instrumentation stays off through start-up and the warm-up.
  taskset -c "$server_cpus" valgrind --tool=callgrind --instr-atstart=no \
    --callgrind-out-file="$out" "$bin" -h 127.0.0.1 -p "$port" 2>>"$tmp/valgrind.log" &
  vg_pid=$!
  started+=("$vg_pid")
  for i in $(seq 300); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 "http://127.0.0.1:$port/hello")" = 200 ] && break
    kill -0 "$vg_pid" 2>/dev/null || { echo "instructions: the server did not start" >&2; exit 1; }
    sleep 0.1
  done
  taskset -c "$load_cpus" wrk -t1 -c8 -d1 -s "$script" "http://127.0.0.1:$port$path" >/dev/null
  callgrind_control -i on "$vg_pid" >/dev/null
  result="$(taskset -c "$load_cpus" wrk -t1 -c8 -d"$duration" -s "$script" \
    "http://127.0.0.1:$port$path" | grep TC_RESULT)"
  callgrind_control -i off "$vg_pid" >/dev/null
  stop_pid "$vg_pid"  # callgrind writes its file as the server ends
  # The build strips the source folder from its paths, so the debugger
  # joins them to the build folder; the per-line view needs the sources.
  sed -i "s#^\(\(cfl\|cfi\|fl\|fi\|fe\)=([0-9]*) \)$(dirname "$bin")/#\1$repo/#" "$out"
  if [ -n "${BENCH_KEEP:-}" ]; then cp "$out" "$tmp/callgrind.$(tr -c 'a-z0-9\n' _ <<<"$path").out"; fi
  requests="$(sed 's/.*requests=\([0-9]*\).*/\1/' <<<"$result")"
  total="$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ && !done { gsub(",", "", $1); print $1; done = 1 }')"
  echo "## $path: $requests requests, $((total / requests)) instructions per request"
  echo
  callgrind_annotate "$out" 2>/dev/null | sed -n '/file:function/,$p' | awk -v n="$top" 'NR >= 3 && NR < n + 3' |
    awk -v r="$requests" '{ n = $1; gsub(",", "", n); line = $0; sub(/^[^)]*\) +/, "", line)
                            printf "%8d  %s\n", n / r, line }' |
    cut -c1-150
  echo
done
