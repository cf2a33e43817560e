#!/usr/bin/env bash
# Where tallycard spends its time under load: perf record -g of the server
# while wrk drives /hello and then / (the page), and the top of perf report
# for each.
#
#   bench/profile.sh [--workers N] [--duration S] [--connections C]
#
# Builds RelWithDebInfo with frame pointers in build-bench-prof/ (so that the
# call graphs reach through the engine) unless TALLYCARD_BIN names a binary.
# Uses the cycles event where the CPU exposes it, else the cpu-clock timer.
# BENCH_KEEP=1 keeps the perf.data files. Loopback only; bounded in time.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

workers=""
duration=10
connections=64
while [ $# -gt 0 ]; do
  case "$1" in
    --workers) workers="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "profile: unknown argument: $1" >&2; exit 2 ;;
  esac
done

source "$here/lib.sh"
ensure_tools perf wrk curl taskset
[ -n "$workers" ] || workers="$(default_workers)"
split_cpus "$workers"

# perf stat exits 0 even when the counter is "<not supported>" (as in many VMs).
if perf stat -e instructions true 2>&1 | grep -q '<not supported>'; then
  event=cpu-clock
elif perf stat -e instructions true >/dev/null 2>&1; then
  event=cycles
else
  echo "profile: perf cannot count events here (kernel.perf_event_paranoid is $(cat /proc/sys/kernel/perf_event_paranoid))" >&2
  exit 1
fi

resolve_tallycard RelWithDebInfo "${BENCH_PROFILE_BUILD_DIR:-$repo/build-bench-prof}" \
  -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer -mno-omit-leaf-frame-pointer"

port="$(free_port "${BENCH_PORT:-18090}")"
start_tallycard "$server_cpus" "$port"
echo "# tallycard profile: $workers workers on CPUs $server_cpus, wrk on $load_cpus, event $event, ${duration} s per scenario"

threads=$load_threads
if [ "$threads" -gt "$connections" ]; then threads=$connections; fi
for scenario in hello page; do
  case "$scenario" in
    hello) path=/hello ;;
    page) path=/ ;;
  esac
  data="$tmp/perf-$scenario.data"
  log "profiling $path"
  # wrk runs a second longer than perf so that perf sees only steady load.
  timeout $((duration + 60)) taskset -c "$load_cpus" wrk -t "$threads" -c "$connections" -d "$((duration + 2))s" \
    "http://127.0.0.1:$port$path" >"$tmp/wrk-$scenario.txt" 2>&1 &
  load=$!
  started+=("$load")
  sleep 1
  # The process and any children: the threads of tallycard, the workers of a stand-in.
  pids="$(join_by_comma "$tc_pid" $(ps -o pid= --ppid "$tc_pid"))"
  timeout $((duration + 30)) perf record -e "$event" -F 999 -g -p "$pids" -o "$data" -- sleep "$duration" \
    >"$tmp/perf-record-$scenario.log" 2>&1 || { cat "$tmp/perf-record-$scenario.log" >&2; exit 1; }
  wait "$load" || true
  stop_pid "$load"
  echo
  echo "## $path: $(awk '/Requests\/sec/{print $2}' "$tmp/wrk-$scenario.txt") requests/s under perf"
  echo
  report() {  # perf report options...: the table without its header
    perf report -i "$data" --stdio -g none --percentage absolute "$@" 2>/dev/null |
      grep -v -e '^#' -e '^$' | sed 's/[ -]*$//' || true
  }
  echo "### Self time by symbol (kernel [k] and user [.])"
  echo '```'
  report --no-children --sort dso,symbol --percent-limit 0.7 | head -45 || true
  echo '```'
  echo
  echo "### Self time in $(basename "$bin") itself (percent of all samples)"
  echo '```'
  report --no-children --dsos "$(basename "$bin")" --sort symbol --percent-limit 0.2 | head -40 || true
  echo '```'
  echo
  echo "### Inclusive time (children), top entries"
  echo '```'
  report --children --sort symbol --percent-limit 4 | head -40 || true
  echo '```'
done
stop_pid "$tc_pid"
