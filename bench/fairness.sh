#!/usr/bin/env bash
# Fairness under hostile clients: 64 keep-alive clients on /hello, first
# alone, then beside connections that try to hold the server's workers,
# one per worker:
#   pipelined       pipelines 256 requests per write and waits for their
#                   answers before the next write (wrk, pipeline.lua)
#   reading-hello   writes 2,000 pipelined /hello requests (64 KB) over and
#                   over without waiting while another thread reads all
#                   that comes back (tools/flooder.cpp)
#   reading-ranges  the same with a 20,000-part Range request on the
#                   variable font
# Prints the normal clients' requests/s, p99 and worst wait both ways, the
# share of their throughput they keep and how far their p99 grew; for
# tallycard and for nginx with the same number of workers. A server that
# lets a hostile connection hold its worker shows it as a small share
# kept, a long tail and a worst wait of seconds.
#
#   bench/fairness.sh [--duration S] [--rounds R] [--servers LIST] [--hogs LIST] [--workers LIST]
#
#   --duration S    seconds of each measurement (default 5)
#   --rounds R      alone-then-beside rounds per case, medians kept (default 3)
#   --servers LIST  comma-separated subset of tallycard,nginx (default both)
#   --hogs LIST     comma-separated subset of pipelined,reading-hello,reading-ranges (default all)
#   --workers LIST  comma-separated worker counts (default 1,4)
#
# TALLYCARD_BIN=path uses that binary instead of building a release one in
# build-bench/. Loopback only; every process started is stopped by its PID.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

duration=5
rounds=3
server_list=tallycard,nginx
hog_list=pipelined,reading-hello,reading-ranges
worker_list=1,4
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --servers) server_list="$2"; shift 2 ;;
    --hogs) hog_list="$2"; shift 2 ;;
    --workers) worker_list="$2"; shift 2 ;;
    -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fairness: unknown argument: $1" >&2; exit 2 ;;
  esac
done
for n in "$duration" "$rounds" ${worker_list//,/ }; do
  case "$n" in ''|*[!0-9]*|0) echo "fairness: durations, counts and worker counts are positive whole numbers" >&2; exit 2 ;; esac
done

source "$here/lib.sh"
ensure_tools wrk curl taskset awk g++
case ",$server_list," in *,nginx,*) ensure_tools nginx ;; esac
nginx_bin="$(command -v nginx || true)"
[ "$ncpu" -ge 4 ] || { echo "fairness: needs at least 4 CPUs (the server and two load generators)" >&2; exit 1; }
resolve_tallycard Release "${BENCH_BUILD_DIR:-$repo/build-bench}"

normal_conns=64
hog_depth=256
font=/static/public/fonts/HankenGrotesk-VariableFont_wght.ttf

mkdir -p "$tmp/tools"
g++ -std=c++20 -O2 -pthread -o "$tmp/tools/flooder" "$here/tools/flooder.cpp"
# The flooders' batches: 2,000 pipelined /hello requests; one request for
# 20,000 one-byte parts of the font.
: >"$tmp/hello.batch"
for ((i = 0; i < 2000; i++)); do printf 'GET /hello HTTP/1.1\r\nHost: x\r\n\r\n' >>"$tmp/hello.batch"; done
{
  printf 'GET %s HTTP/1.1\r\nHost: x\r\nRange: bytes=0-0' "$font"
  for ((i = 1; i < 20000; i++)); do printf ',0-0'; done
  printf '\r\n\r\n'
} >"$tmp/ranges.batch"
# nginx serves the same font from the same path.
mkdir -p "$tmp/www/static"
cp -rL "$repo/public" "$tmp/www/static/public"
chmod -R a+rX "$tmp/www"

# split_for W: the server on the first W CPUs; the normal clients' wrk on
# half of the rest, the hostile clients on the other half.
split_for() {
  local workers=$1
  server_cpus="$(join_by_comma "${cpus[@]:0:$workers}")"
  local rest=$((ncpu - workers))
  local half=$((rest / 2))
  normal_cpus="$(join_by_comma "${cpus[@]:$workers:$half}")"
  normal_threads=$half
  hog_cpus="$(join_by_comma "${cpus[@]:$((workers + half)):$((rest - half))}")"
  hog_threads=$((rest - half))
  [ "$hog_threads" -gt "$workers" ] && hog_threads=$workers
  return 0
}

# normal_load port file: the 64 clients for $duration seconds.
normal_load() {
  timeout $((duration + 30)) taskset -c "$normal_cpus" wrk -t "$normal_threads" -c "$normal_conns" -d "${duration}s" \
    --latency -s "$here/stats.lua" "http://127.0.0.1:$1/hello" >"$2" 2>&1 ||
    { echo "fairness: wrk failed:" >&2; cat "$2" >&2; exit 1; }
}

# start_hog kind port connections file: the hostile clients for $duration + 2
# seconds, in the background; sets hog.
start_hog() {
  case "$1" in
    pipelined)
      PIPELINE_DEPTH=$hog_depth timeout $((duration + 30)) taskset -c "$hog_cpus" wrk -t "$hog_threads" -c "$3" \
        -d "$((duration + 2))s" -s "$here/pipeline.lua" "http://127.0.0.1:$2/hello" >"$4" 2>&1 &
      ;;
    reading-hello | reading-ranges)
      timeout $((duration + 30)) taskset -c "$hog_cpus" "$tmp/tools/flooder" --port "$2" --connections "$3" \
        --duration "$((duration + 2))" --batch "$tmp/${1#reading-}.batch" >"$4" 2>&1 &
      ;;
    *) echo "fairness: unknown hostile client: $1" >&2; exit 2 ;;
  esac
  hog=$!
  started+=("$hog")
}

# hog_figure kind file duration: what the hostile clients got, per second.
hog_figure() {
  case "$1" in
    pipelined) read -r n us _ _ < <(wrk_figures "$2"); awk -v n="$n" -v us="$us" 'BEGIN { printf "%.0f req/s", n * 1e6 / us }' ;;
    *) awk -v d="$3" -F'[ =]' '{ for (i = 1; i < NF; i++) if ($i == "received_bytes") printf "%.0f MB/s", $(i + 1) / d / 1e6 }' "$2" ;;
  esac
}

start_server() {  # name workers port -> sets server_pid
  case "$1" in
    tallycard) start_tallycard "$server_cpus" "$3"; server_pid=$tc_pid ;;
    nginx) start_nginx "$server_cpus" "$2" "$3"; server_pid=$ngx_pid ;;
    *) echo "fairness: unknown server: $1" >&2; exit 2 ;;
  esac
}

max_ms() { awk '/^TC_RESULT/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "max_us") printf "%.1f", kv[2] / 1000 } }' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1000 }'; }

IFS=, read -ra chosen <<<"$server_list"
IFS=, read -ra hogs <<<"$hog_list"
IFS=, read -ra worker_counts <<<"$worker_list"
for w in "${worker_counts[@]}"; do
  [ "$w" -le $((ncpu - 2)) ] || { echo "fairness: $w workers need $((w + 2)) CPUs, this machine has $ncpu" >&2; exit 1; }
done

echo "# Fairness: $normal_conns clients on /hello, alone and beside hostile clients (one per worker)"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); servers: ${chosen[*]}; hostile clients: ${hogs[*]}; workers: ${worker_counts[*]}"
echo "- ${duration} s per measurement, $rounds round(s); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| server | workers | hostile | round | alone req/s | alone p99 ms | beside req/s | beside p99 ms | beside worst ms | share kept | p99 beside / alone | hostile got |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
summary=()
for w in "${worker_counts[@]}"; do
  split_for "$w"
  for kind in "${hogs[@]}"; do
    for name in "${chosen[@]}"; do
      shares=() growths=() alone_rates=() alone_tails=() beside_rates=() beside_tails=() worsts=()
      for ((r = 1; r <= rounds; r++)); do
        port="$(free_port $((18700 + RANDOM % 300)))"
        start_server "$name" "$w" "$port"
        # A second of warm-up, then the clients alone.
        taskset -c "$normal_cpus" wrk -t "$normal_threads" -c "$normal_conns" -d 1s "http://127.0.0.1:$port/hello" >/dev/null
        log "$name, $w worker(s), $kind, round $r: alone"
        normal_load "$port" "$tmp/alone.txt"
        # Then beside the hostile clients, which start a second early and
        # stop a second after the normal ones.
        log "$name, $w worker(s), $kind, round $r: beside $w hostile connection(s)"
        start_hog "$kind" "$port" "$w" "$tmp/hog.txt"
        sleep 1
        normal_load "$port" "$tmp/beside.txt"
        wait "$hog" || log "warning: the hostile client ended with an error: $(tail -2 "$tmp/hog.txt" | tr '\n' ' ')"
        forget_pid "$hog"
        kill -0 "$server_pid" 2>/dev/null || { echo "fairness: $name exited" >&2; exit 1; }
        stop_pid "$server_pid"
        read -r n_a us_a p99_a err_a < <(wrk_figures "$tmp/alone.txt")
        read -r n_b us_b p99_b err_b < <(wrk_figures "$tmp/beside.txt")
        worst="$(max_ms "$tmp/beside.txt")"
        [ "$((err_a + err_b))" = 0 ] || log "warning: $name round $r had errors: alone $err_a, beside $err_b"
        read -r rate_a rate_b share growth < <(awk -v na="$n_a" -v ua="$us_a" -v nb="$n_b" -v ub="$us_b" \
          -v pa="$p99_a" -v pb="$p99_b" 'BEGIN {
            ra = na * 1e6 / ua; rb = nb * 1e6 / ub
            printf "%.0f %.0f %.2f %.2f\n", ra, rb, rb / ra, pb / pa }')
        echo "| $name | $w | $kind | $r | $rate_a | $(ms "$p99_a") | $rate_b | $(ms "$p99_b") | $worst |" \
          "$(awk -v s="$share" 'BEGIN { printf "%.0f %%", s * 100 }') | $growth | $(hog_figure "$kind" "$tmp/hog.txt" "$((duration + 2))") |"
        shares+=("$share") growths+=("$growth") alone_rates+=("$rate_a") beside_rates+=("$rate_b")
        alone_tails+=("$p99_a") beside_tails+=("$p99_b") worsts+=("$worst")
      done
      summary+=("| $name | $w | $kind | $(median "${alone_rates[@]}") | $(ms "$(median "${alone_tails[@]}")") |\
 $(median "${beside_rates[@]}") | $(ms "$(median "${beside_tails[@]}")") | $(printf '%s\n' "${worsts[@]}" | sort -g | tail -1) |\
 $(awk -v s="$(median "${shares[@]}")" 'BEGIN { printf "%.0f %%", s * 100 }') | $(median "${growths[@]}") |")
    done
  done
done
echo
echo "Medians over the rounds (the share and the growth are medians of each round's own; the worst wait is the worst of all rounds):"
echo
echo "| server | workers | hostile | alone req/s | alone p99 ms | beside req/s | beside p99 ms | worst wait ms | share kept | p99 beside / alone |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${summary[@]}"
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
