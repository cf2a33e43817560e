#!/usr/bin/env bash
# What one request costs each server, in hardware counts: instructions and
# cycles in user space and in the kernel, L1 data-cache misses and branch
# misses in user space, per request. Each server runs one worker on the
# first CPU and is loaded alone by wrk on the others; perf stat counts the
# server's process for exactly the measured load. tallycard, nginx, h2o
# (when installed) and the ceiling serve the same bytes. Counts per request
# hold steady where requests/s swing with the host, so they show where a
# difference between two servers lies: in their own code or in the kernel.
#
#   bench/counters.sh [--duration S] [--connections C] [PATH]   (default /, the page)
#
# Needs hardware counters (many VMs have none: then it says so and stops).
# TALLYCARD_BIN=path uses that binary instead of building a release one in
# build-bench/. Loopback only; every process started is stopped by its PID.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

duration=5
connections=48
path=/
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "counters: unknown argument: $1" >&2; exit 2 ;;
    *) path="$1"; shift ;;
  esac
done
for n in "$duration" "$connections"; do
  case "$n" in ''|*[!0-9]*|0) echo "counters: durations and counts are positive whole numbers" >&2; exit 2 ;; esac
done

source "$here/lib.sh"
ensure_tools perf wrk curl taskset awk nginx
[ "$ncpu" -ge 2 ] || { echo "counters: needs at least 2 CPUs (a server and a load generator)" >&2; exit 1; }
# perf stat exits 0 even when a counter is "<not supported>".
if perf stat -e instructions:u true 2>&1 | grep -q '<not supported>'; then
  echo "counters: this machine exposes no hardware counters (perf stat -e instructions: <not supported>)" >&2
  exit 1
fi
nginx_bin="$(command -v nginx)"
servers=(tallycard nginx)
if have_tool h2o; then
  h2o_bin="$(command -v h2o)"
  servers+=(h2o)
else
  log "h2o is not installed and cannot be installed here: skipped"
fi
servers+=(ceiling)
resolve_tallycard Release "${BENCH_BUILD_DIR:-$repo/build-bench}"

server_cpu=${cpus[0]}
load_cpus="$(join_by_comma "${cpus[@]:1}")"
threads=$((ncpu - 1))
[ "$threads" -gt "$connections" ] && threads=$connections
events=instructions:u,cycles:u,instructions:k,cycles:k,L1-dcache-load-misses:u,branch-misses:u

# The peers serve what tallycard answers, saved once: the page and the
# listing as files, and for the ceiling the whole answer to PATH.
port="$(free_port $((18700 + RANDOM % 200)))"
start_tallycard "$server_cpu" "$port"
prepare_nginx_root "$port"
[ -z "${h2o_bin:-}" ] || prepare_h2o_root
build_ceiling
save_answer "$port" "$tmp/answer" "$path"
stop_pid "$tc_pid"

echo "# Hardware counts per request: GET $path, one worker on CPU $server_cpu, wrk on $load_cpus ($threads threads, $connections connections), ${duration} s each"
echo
echo "| server | requests/s | user instructions | user cycles | kernel instructions | kernel cycles | user L1d misses | user branch misses |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for server in "${servers[@]}"; do
  port="$(free_port $((18900 + RANDOM % 200)))"
  case "$server" in
    tallycard) start_tallycard "$server_cpu" "$port"; pid=$tc_pid; stop=$tc_pid ;;
    nginx)
      start_nginx "$server_cpu" 1 "$port"
      stop=$ngx_pid
      # The worker serves; the master only waits.
      pid="$(ps -o pid= --ppid "$ngx_pid" | head -1 | tr -d ' ')"
      ;;
    h2o) start_h2o "$server_cpu" 1 "$port"; pid=$h2o_pid; stop=$h2o_pid ;;
    ceiling) start_ceiling "$server_cpu" "$port" "$tmp/answer"; pid=$ceil_pid; stop=$ceil_pid ;;
  esac
  url="http://127.0.0.1:$port$path"
  # A second of warm-up, then the load that perf stat counts, from its
  # first request to its last.
  taskset -c "$load_cpus" wrk -t "$threads" -c "$connections" -d 1s "$url" >/dev/null
  timeout $((duration + 60)) perf stat -x, -e "$events" -p "$pid" -o "$tmp/$server.perf" -- \
    taskset -c "$load_cpus" wrk -t "$threads" -c "$connections" -d "${duration}s" -s "$here/stats.lua" "$url" \
    >"$tmp/$server.wrk" 2>&1 || { echo "counters: the load on $server failed" >&2; cat "$tmp/$server.wrk" >&2; exit 1; }
  stop_pid "$stop"
  read -r requests us _ errors < <(wrk_figures "$tmp/$server.wrk")
  [ "$errors" = 0 ] || { echo "counters: $errors errors from $server" >&2; exit 1; }
  # perf stat -x, writes a line per event (count, unit, name, ...) in the
  # order asked for, and for some events drops the ":u" or ":k" from the
  # name: the order tells them apart.
  awk -F, -v server="$server" -v n="$requests" -v us="$us" -v wanted=6 '
    /^#/ || NF < 3 { next }
    { k++; count[k] = ($1 ~ /^[0-9]+$/) ? sprintf("%.0f", $1 / n) : "n/a" }
    END {
      line = sprintf("| %s | %.0f", server, n * 1e6 / us)
      for (i = 1; i <= wanted; i++) line = line " | " ((i in count) ? count[i] : "n/a")
      print line " |"
    }' "$tmp/$server.perf"
done
echo
echo "Per request, from perf stat over the whole measured load; a counter that perf had to share is scaled by it."
