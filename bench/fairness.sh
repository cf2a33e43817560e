#!/usr/bin/env bash
# Fairness under a pipelining client: one worker serves 64 keep-alive
# clients on /hello, first alone, then beside 4 connections that pipeline
# 256 requests per write without pause (each writes its next batch as soon
# as the last answer of the one before has arrived). Prints the normal
# clients' requests/s and p99 both ways, the share of their throughput they
# keep, and how far their p99 grew; for tallycard and for nginx with one
# worker. A server that lets the pipelining connections hold its worker
# shows it as a small share kept and a long tail.
#
#   bench/fairness.sh [--duration S] [--rounds R] [--servers LIST]
#
#   --duration S    seconds of each measurement (default 5)
#   --rounds R      alone-then-beside rounds per server, medians kept (default 3)
#   --servers LIST  comma-separated subset of tallycard,nginx (default both)
#
# TALLYCARD_BIN=path uses that binary instead of building a release one in
# build-bench/. Loopback only; every process started is stopped by its PID.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

duration=5
rounds=3
server_list=tallycard,nginx
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --servers) server_list="$2"; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fairness: unknown argument: $1" >&2; exit 2 ;;
  esac
done
for n in "$duration" "$rounds"; do
  case "$n" in ''|*[!0-9]*|0) echo "fairness: durations and counts are positive whole numbers" >&2; exit 2 ;; esac
done

source "$here/lib.sh"
ensure_tools wrk curl taskset awk
case ",$server_list," in *,nginx,*) ensure_tools nginx ;; esac
nginx_bin="$(command -v nginx || true)"
[ "$ncpu" -ge 4 ] || { echo "fairness: needs at least 4 CPUs (the server and two load generators)" >&2; exit 1; }
resolve_tallycard Release "${BENCH_BUILD_DIR:-$repo/build-bench}"

normal_conns=64
hog_conns=4
hog_depth=256
# The server on the first CPU; the normal clients' wrk on half of the rest,
# the pipelining one on the other half (at most 4 threads: one per connection).
server_cpu=${cpus[0]}
half=$(((ncpu - 1) / 2))
normal_cpus="$(join_by_comma "${cpus[@]:1:$half}")"
normal_threads=$half
hog_threads=$((ncpu - 1 - half))
[ "$hog_threads" -gt "$hog_conns" ] && hog_threads=$hog_conns
hog_cpus="$(join_by_comma "${cpus[@]:$((1 + half)):$hog_threads}")"

# normal_load port file: the 64 clients for $duration seconds.
normal_load() {
  timeout $((duration + 30)) taskset -c "$normal_cpus" wrk -t "$normal_threads" -c "$normal_conns" -d "${duration}s" \
    --latency -s "$here/stats.lua" "http://127.0.0.1:$1/hello" >"$2" 2>&1 ||
    { echo "fairness: wrk failed:" >&2; cat "$2" >&2; exit 1; }
}

start_server() {  # name port -> sets server_pid
  case "$1" in
    tallycard) start_tallycard "$server_cpu" "$2"; server_pid=$tc_pid ;;
    nginx) mkdir -p "$tmp/www"; start_nginx "$server_cpu" 1 "$2"; server_pid=$ngx_pid ;;
    *) echo "fairness: unknown server: $1" >&2; exit 2 ;;
  esac
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "# Fairness: $normal_conns clients on /hello, alone and beside $hog_conns connections pipelining $hog_depth deep"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); one worker on CPU $server_cpu; the clients' wrk on CPUs $normal_cpus ($normal_threads threads), the pipelining wrk on CPUs $hog_cpus ($hog_threads threads)"
echo "- ${duration} s per measurement, $rounds round(s); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| server | round | alone req/s | alone p99 ms | beside req/s | beside p99 ms | share kept | p99 beside / alone | pipelined req/s |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
summary=()
IFS=, read -ra chosen <<<"$server_list"
for name in "${chosen[@]}"; do
  shares=() growths=() alone_rates=() alone_tails=() beside_rates=() beside_tails=()
  for ((r = 1; r <= rounds; r++)); do
    port="$(free_port $((18700 + RANDOM % 300)))"
    start_server "$name" "$port"
    # A second of warm-up, then the clients alone.
    taskset -c "$normal_cpus" wrk -t "$normal_threads" -c "$normal_conns" -d 1s "http://127.0.0.1:$port/hello" >/dev/null
    log "$name round $r: alone"
    normal_load "$port" "$tmp/alone.txt"
    # Then beside the pipelining connections, which start a second early
    # and stop a second after the clients.
    log "$name round $r: beside $hog_conns connections pipelining $hog_depth deep"
    PIPELINE_DEPTH=$hog_depth timeout $((duration + 30)) taskset -c "$hog_cpus" wrk -t "$hog_threads" -c "$hog_conns" \
      -d "$((duration + 2))s" -s "$here/pipeline.lua" "http://127.0.0.1:$port/hello" >"$tmp/hog.txt" 2>&1 &
    hog=$!
    started+=("$hog")
    sleep 1
    normal_load "$port" "$tmp/beside.txt"
    wait "$hog" || { echo "fairness: the pipelining wrk failed:" >&2; cat "$tmp/hog.txt" >&2; exit 1; }
    forget_pid "$hog"
    kill -0 "$server_pid" 2>/dev/null || { echo "fairness: $name exited" >&2; exit 1; }
    stop_pid "$server_pid"
    read -r n_a us_a p99_a err_a < <(wrk_figures "$tmp/alone.txt")
    read -r n_b us_b p99_b err_b < <(wrk_figures "$tmp/beside.txt")
    read -r n_h us_h _ err_h < <(wrk_figures "$tmp/hog.txt")
    [ "$((err_a + err_b + err_h))" = 0 ] ||
      log "warning: $name round $r had errors: alone $err_a, beside $err_b, pipelining $err_h"
    read -r rate_a rate_b rate_h share growth < <(awk -v na="$n_a" -v ua="$us_a" -v nb="$n_b" -v ub="$us_b" \
      -v nh="$n_h" -v uh="$us_h" -v pa="$p99_a" -v pb="$p99_b" 'BEGIN {
        ra = na * 1e6 / ua; rb = nb * 1e6 / ub
        printf "%.0f %.0f %.0f %.2f %.2f\n", ra, rb, nh * 1e6 / uh, rb / ra, pb / pa }')
    echo "| $name | $r | $rate_a | $(awk -v u="$p99_a" 'BEGIN { printf "%.3f", u / 1000 }') | $rate_b |" \
      "$(awk -v u="$p99_b" 'BEGIN { printf "%.3f", u / 1000 }') | $(awk -v s="$share" 'BEGIN { printf "%.0f %%", s * 100 }') |" \
      "$growth | $rate_h |"
    shares+=("$share") growths+=("$growth") alone_rates+=("$rate_a") beside_rates+=("$rate_b")
    alone_tails+=("$p99_a") beside_tails+=("$p99_b")
  done
  summary+=("| $name | $(median "${alone_rates[@]}") | $(awk -v u="$(median "${alone_tails[@]}")" 'BEGIN { printf "%.3f", u / 1000 }') |\
 $(median "${beside_rates[@]}") | $(awk -v u="$(median "${beside_tails[@]}")" 'BEGIN { printf "%.3f", u / 1000 }') |\
 $(awk -v s="$(median "${shares[@]}")" 'BEGIN { printf "%.0f %%", s * 100 }') | $(median "${growths[@]}") |")
done
echo
echo "Medians over the rounds (the share and the growth are medians of each round's own):"
echo
echo "| server | alone req/s | alone p99 ms | beside req/s | beside p99 ms | share kept | p99 beside / alone |"
echo "|---|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${summary[@]}"
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
