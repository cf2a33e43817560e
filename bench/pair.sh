#!/usr/bin/env bash
# Two servers measured at the same moment: each runs one worker on a CPU of
# its own and is loaded by a wrk of its own on CPUs of their own, both at
# once, so that a slow spell of the host weighs on both alike. The two swap
# CPUs every round. Prints, per round, requests/s, CPU time per request
# (user + system from /proc/<pid>/stat) and the 99th percentile latency of
# each, and the ratios; then the medians. For judging a change on a machine whose speed swings from one
# minute to the next, where back-to-back runs disagree by more than the
# change.
#
#   bench/pair.sh [--peer nginx|h2o] [--against BIN] [--duration S] [--rounds R]
#                 [--connections C] [--header 'Name: value'] [--header-file FILE]
#                 [--pipeline DEPTH] [PATH]
#
#   PATH           what both are asked for (default /, the page)
#   --peer P       the server tallycard is measured against, serving the same
#                  bytes as files: nginx (default) or h2o (one thread)
#   --against BIN  tallycard against another tallycard binary (a build from
#                  before a change, say) instead of against a peer
#   --duration S   seconds of load per round (default 4)
#   --rounds R     rounds (default 6; an even count gives each side each
#                  CPU equally often)
#   --connections C  per server (default 48)
#   --header H     a request header for every request (repeatable)
#   --header-file FILE  request headers from FILE, one "Name: value" a line,
#                  of any length (a command-line argument is capped at
#                  128 KiB; a Range of 132,000 parts is 528 KB)
#   --pipeline DEPTH  DEPTH requests per write (pipeline.lua), each batch's
#                  answers awaited before the next; the p99 is then a
#                  batch's, and no --header goes with it
#
# TALLYCARD_BIN=path uses that binary instead of building a release one in
# build-bench/. Loopback only; every process started is stopped by its PID.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

against=""
peer=nginx
duration=4
rounds=6
connections=48
path=/
headers=()
header_file=""
depth=""
while [ $# -gt 0 ]; do
  case "$1" in
    --peer) peer="$2"; shift 2 ;;
    --against) against="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --header) headers+=("$2"); shift 2 ;;
    --header-file) header_file="$2"; shift 2 ;;
    --pipeline) depth="$2"; shift 2 ;;
    -h|--help) sed -n '2,35p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "pair: unknown argument: $1" >&2; exit 2 ;;
    *) path="$1"; shift ;;
  esac
done
for n in "$duration" "$rounds" "$connections" ${depth:+"$depth"}; do
  case "$n" in ''|*[!0-9]*|0) echo "pair: durations and counts are positive whole numbers" >&2; exit 2 ;; esac
done

script="$here/headers.lua"
if [ -n "$depth" ]; then
  [ ${#headers[@]} = 0 ] && [ -z "$header_file" ] || { echo "pair: --pipeline takes no request headers" >&2; exit 2; }
  script="$here/pipeline.lua"
  export PIPELINE_DEPTH=$depth
fi

case "$peer" in nginx | h2o) ;; *) echo "pair: --peer is nginx or h2o" >&2; exit 2 ;; esac

source "$here/lib.sh"
ensure_tools wrk curl taskset awk
# Both peers serve the tree that prepare_nginx_root saves.
[ -n "$against" ] || ensure_tools nginx
nginx_bin="$(command -v nginx || true)"
if [ -z "$against" ] && [ "$peer" = h2o ]; then
  have_tool h2o || { echo "pair: h2o is not installed and cannot be installed here" >&2; exit 1; }
  h2o_bin="$(command -v h2o)"
fi
[ "$ncpu" -ge 4 ] || { echo "pair: needs at least 4 CPUs (two servers and two load generators)" >&2; exit 1; }
resolve_tallycard Release "${BENCH_BUILD_DIR:-$repo/build-bench}"
[ -z "$header_file" ] || [ -r "$header_file" ] || { echo "pair: cannot read $header_file" >&2; exit 1; }
if [ -n "$against" ]; then
  other="$(cd "$(dirname "$against")" && pwd)/$(basename "$against")"
  [ -x "$other" ] || { echo "pair: no executable at $against" >&2; exit 1; }
fi

# Server CPUs: the first two. The rest split in two halves, one per wrk.
cpu_a=${cpus[0]}
cpu_b=${cpus[1]}
half=$(((ncpu - 2) / 2))
load_a="$(join_by_comma "${cpus[@]:2:$half}")"
load_b="$(join_by_comma "${cpus[@]:$((2 + half)):$half}")"
threads=$half
[ "$threads" -gt "$connections" ] && threads=$connections

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system, in clock ticks
tick_us=$((1000000 / $(getconf CLK_TCK)))

# start_side name cpu -> sets side_pid (the process whose CPU time counts) and side_port
start_side() {
  local name=$1 cpu=$2
  side_port="$(free_port $((18600 + RANDOM % 400)))"
  case "$name" in
    tallycard | before)
      local binary=$bin
      [ "$name" = before ] && binary=$other
      taskset -c "$cpu" "$binary" -h 127.0.0.1 -p "$side_port" 2>>"$tmp/$name.log" &
      side_pid=$!
      started+=("$side_pid")
      wait_ready "$side_port" "$side_pid" || { echo "pair: $name did not answer" >&2; exit 1; }
      ;;
    nginx)
      start_nginx "$cpu" 1 "$side_port"
      side_master=$ngx_pid
      # The worker does the serving; the master only waits.
      side_pid="$(ps -o pid= --ppid "$ngx_pid" | head -1 | tr -d ' ')"
      ;;
    h2o)
      # One process whose threads serve; its child only handles crashes.
      start_h2o "$cpu" 1 "$side_port"
      side_pid=$h2o_pid
      ;;
  esac
}

first=tallycard
second=$peer
[ -n "$against" ] && second=before
if [ "$second" != before ]; then
  # The peer serves the bytes tallycard answers with, saved once.
  start_side tallycard "$cpu_a"
  prepare_nginx_root "$side_port"
  stop_pid "$side_pid"
  [ "$second" = h2o ] && prepare_h2o_root
fi

# The request headers go to wrk through a file that headers.lua reads.
request_headers="$tmp/headers"
{
  for h in "${headers[@]}"; do printf '%s\n' "$h"; done
  if [ -n "$header_file" ]; then cat "$header_file"; echo; fi
} >"$request_headers"
export HEADERS_FILE=$request_headers
header_note="$(awk 'NF { n++; len += length($0) } END { if (n) printf " with %d header line(s) of %d bytes", n, len }' "$request_headers")"

[ -z "$depth" ] || header_note=", $depth pipelined per write"
echo "# $first against $second: GET $path$header_note, $connections connections each, ${duration} s per round"
echo
echo "- CPUs: the servers on $cpu_a and $cpu_b (swapped each round), wrk on $load_a and on $load_b ($threads threads each)"
echo "- $first: $bin$([ -n "$against" ] && echo "; $second: $other")"
echo
echo "| round | $first req/s | $second req/s | $first µs/request | $second µs/request | $first p99 ms | $second p99 ms | req/s ratio | CPU ratio |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
rates=()
costs=()
tails_a=()
tails_b=()
for ((r = 1; r <= rounds; r++)); do
  if [ $((r % 2)) = 1 ]; then ca=$cpu_a la=$load_a cb=$cpu_b lb=$load_b; else ca=$cpu_b la=$load_b cb=$cpu_a lb=$load_a; fi
  start_side "$first" "$ca"; pid_a=$side_pid port_a=$side_port stop_a=$side_pid
  start_side "$second" "$cb"; pid_b=$side_pid port_b=$side_port stop_b=${side_master:-$side_pid}
  # A second of warm-up for both, then the measured load, both at once.
  # wrk pipelining deep on few connections now and then stops reading one
  # of them and spins at its end: the time-out ends that.
  timeout 15 taskset -c "$la" wrk -t "$threads" -c "$connections" -d 1s -s "$script" "http://127.0.0.1:$port_a$path" >/dev/null &
  w1=$!
  timeout 15 taskset -c "$lb" wrk -t "$threads" -c "$connections" -d 1s -s "$script" "http://127.0.0.1:$port_b$path" >/dev/null &
  w2=$!
  started+=("$w1" "$w2")
  wait "$w1" || true
  wait "$w2" || true
  forget_pid "$w1"
  forget_pid "$w2"
  t_a=$(cpu_ticks "$pid_a")
  t_b=$(cpu_ticks "$pid_b")
  timeout $((duration + 30)) taskset -c "$la" wrk -t "$threads" -c "$connections" -d "${duration}s" \
    -s "$script" "http://127.0.0.1:$port_a$path" >"$tmp/a.txt" 2>&1 &
  w1=$!
  timeout $((duration + 30)) taskset -c "$lb" wrk -t "$threads" -c "$connections" -d "${duration}s" \
    -s "$script" "http://127.0.0.1:$port_b$path" >"$tmp/b.txt" 2>&1 &
  w2=$!
  started+=("$w1" "$w2")
  failed=0
  wait "$w1" || failed=1
  wait "$w2" || failed=1
  [ "$failed" = 0 ] || { echo "pair: wrk failed" >&2; cat "$tmp/a.txt" "$tmp/b.txt" >&2; exit 1; }
  forget_pid "$w1"
  forget_pid "$w2"
  t_a=$(($(cpu_ticks "$pid_a") - t_a))
  t_b=$(($(cpu_ticks "$pid_b") - t_b))
  stop_pid "$stop_a"
  stop_pid "$stop_b"
  side_master=""
  read -r n_a us_a p99_a errors_a < <(wrk_figures "$tmp/a.txt")
  read -r n_b us_b p99_b errors_b < <(wrk_figures "$tmp/b.txt")
  [ "$errors_a" = 0 ] && [ "$errors_b" = 0 ] ||
    { echo "pair: errors in round $r: $errors_a and $errors_b" >&2; grep -h '^TC_RESULT' "$tmp/a.txt" "$tmp/b.txt" >&2; exit 1; }
  line="$(awk -v na="$n_a" -v ua="$us_a" -v nb="$n_b" -v ub="$us_b" -v ta="$t_a" -v tb="$t_b" -v tick="$tick_us" 'BEGIN {
    ra = na * 1e6 / ua; rb = nb * 1e6 / ub; ca = ta * tick / na; cb = tb * tick / nb
    # Slow answers (thousands of ranges) come a few dozen a second.
    rate = (ra < 100 || rb < 100) ? "%.1f %.1f" : "%.0f %.0f"
    printf rate " %.2f %.2f %.3f %.3f", ra, rb, ca, cb, ra / rb, cb / ca }')"
  read -r rate_a rate_b cost_a cost_b rate_ratio cost_ratio <<<"$line"
  tail_a="$(awk -v us="$p99_a" 'BEGIN { printf "%.3f", us / 1000 }')"
  tail_b="$(awk -v us="$p99_b" 'BEGIN { printf "%.3f", us / 1000 }')"
  echo "| $r | $rate_a | $rate_b | $cost_a | $cost_b | $tail_a | $tail_b | $rate_ratio | $cost_ratio |"
  rates+=("$rate_ratio")
  costs+=("$cost_ratio")
  tails_a+=("$tail_a")
  tails_b+=("$tail_b")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "Medians: requests/s $first/$second $(median "${rates[@]}"); CPU per request $second/$first $(median "${costs[@]}") (above 1: $first is cheaper);" \
  "p99 $(median "${tails_a[@]}") ms for $first, $(median "${tails_b[@]}") ms for $second (both loaded at once, so a slow spell lengthens both)."
