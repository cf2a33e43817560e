#!/usr/bin/env bash
# What one request costs each server, in hardware counts: instructions and
# cycles in user space and in the kernel, L1 data-cache misses and branch
# misses in user space, per request. Each server runs one worker on the
# first CPU and is loaded alone by wrk on the others; perf stat counts the
# server's process for exactly the measured load. tallycard, nginx, h2o
# (when installed), the ceiling and ceiling-uring (when this kernel lets
# the run use io_uring) serve the same bytes. Counts per request hold steady
# where requests/s swing with the host, so they show where a difference
# between two servers lies: in their own code or in the kernel.
#
#   bench/counters.sh [--duration S] [--connections C] [--servers LIST] [PATH]
#
#   PATH            what to ask for (default /, the page)
#   --servers LIST  comma-separated subset of tallycard,nginx,h2o,ceiling,ceiling-uring
#
# Where the machine has no hardware counters (many VMs), it measures CPU
# time per request instead, which it can always read: the user, system and
# interrupt time (irq and softirq, where the kernel does the network work of
# the server's sends) of the server's CPU, which the server has to itself;
# the server's own time (all its threads) shows whether it had.
# TALLYCARD_BIN=path uses that binary instead of building a release one in
# build-bench/. Loopback only; every process started is stopped by its PID.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

duration=5
connections=48
path=/
only_servers=tallycard,nginx,h2o,ceiling,ceiling-uring
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --servers) only_servers="$2"; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
# perf stat exits 0 even when a counter is "<not supported>". Its output is
# read whole: grep -q leaving the pipe early could fail perf, and with
# pipefail the test.
measure=counters
probe="$(perf stat -e instructions:u true 2>&1 || true)"
if [[ "$probe" == *'<not supported>'* ]]; then
  log "this machine exposes no hardware counters (perf stat -e instructions: <not supported>): CPU time per request instead"
  measure=time
fi
wanted() { case ",$only_servers," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
nginx_bin="$(command -v nginx)"
servers=()
for server in tallycard nginx; do wanted "$server" && servers+=("$server"); done
if wanted h2o; then
  if have_tool h2o; then
    h2o_bin="$(command -v h2o)"
    servers+=(h2o)
  else
    log "h2o is not installed and cannot be installed here: skipped"
  fi
fi
wanted ceiling && servers+=(ceiling)
if wanted ceiling-uring; then
  if build_ceiling_uring; then
    servers+=(ceiling-uring)
  else
    log "the io_uring ceiling is skipped: $uring_skip"
  fi
fi
[ ${#servers[@]} -gt 0 ] || { echo "counters: no server to measure in --servers $only_servers" >&2; exit 2; }
resolve_tallycard Release "${BENCH_BUILD_DIR:-$repo/build-bench}"

server_cpu=${cpus[0]}
load_cpus="$(join_by_comma "${cpus[@]:1}")"
threads=$((ncpu - 1))
[ "$threads" -gt "$connections" ] && threads=$connections
events=instructions:u,cycles:u,instructions:k,cycles:k,L1-dcache-load-misses:u,branch-misses:u
ticks_per_second="$(getconf CLK_TCK)"

# task_ticks PID: a process's user + system time (all its threads, those
# gone included), in clock ticks. The command name in /proc/PID/stat may
# hold spaces: fields count from the last parenthesis on, where utime and
# stime are the 12th and 13th.
task_ticks() {
  if [ -n "$1" ]; then sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; else echo 0; fi
}
# cpu_ticks PID CPU: the process's time, that of the CPU's softirq thread,
# then the CPU's user, system, and irq + softirq time, in clock ticks.
cpu_ticks() {
  echo "$(task_ticks "$1") $(task_ticks "$softirq_pid")" \
    "$(awk -v cpu="cpu$2" '$1 == cpu { print $2 + $3, $4, $7 + $8 }' /proc/stat)"
}
softirq_pid="$(ps -e -o pid=,comm= | awk -v name="ksoftirqd/$server_cpu" '$2 == name { print $1 }')"
# Where the kernel accounts interrupt time apart, the process's time lacks
# the softirq work done in its stead; where it counts ticks, it holds it.
irq_time_apart=0
if { zcat /proc/config.gz 2>/dev/null || cat "/boot/config-$(uname -r)" 2>/dev/null; } |
  grep -q '^CONFIG_IRQ_TIME_ACCOUNTING=y'; then
  irq_time_apart=1
fi

# The peers serve what tallycard answers, saved once: the page and the
# listing as files, and for the ceiling the whole answer to PATH.
port="$(free_port $((18700 + RANDOM % 200)))"
start_tallycard "$server_cpu" "$port"
prepare_nginx_root "$port"
[ -z "${h2o_bin:-}" ] || prepare_h2o_root
build_ceiling
save_answer "$port" "$tmp/answer" "$path"
stop_pid "$tc_pid"

if [ "$measure" = counters ]; then
  echo "# Hardware counts per request: GET $path, one worker on CPU $server_cpu, wrk on $load_cpus ($threads threads, $connections connections), ${duration} s each"
  echo
  echo "| server | requests/s | user instructions | user cycles | kernel instructions | kernel cycles | user L1d misses | user branch misses |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
else
  echo "# CPU time per request (no hardware counters here): GET $path, one worker on CPU $server_cpu, wrk on $load_cpus ($threads threads, $connections connections), ${duration} s each"
  echo
  echo "| server | requests/s | user µs | system µs | irq + softirq µs | kernel µs (system + irq + softirq) | its CPU busy |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
fi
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
    ceiling-uring) start_ceiling "$server_cpu" "$port" "$tmp/answer" "$ceiling_uring_bin"; pid=$ceil_pid; stop=$ceil_pid ;;
  esac
  url="http://127.0.0.1:$port$path"
  # A second of warm-up, then the load that perf stat counts, from its
  # first request to its last.
  taskset -c "$load_cpus" wrk -t "$threads" -c "$connections" -d 1s "$url" >/dev/null
  load=(taskset -c "$load_cpus" wrk -t "$threads" -c "$connections" -d "${duration}s" -s "$here/stats.lua" "$url")
  if [ "$measure" = counters ]; then
    timeout $((duration + 60)) perf stat -x, -e "$events" -p "$pid" -o "$tmp/$server.perf" -- "${load[@]}" \
      >"$tmp/$server.wrk" 2>&1 || { echo "counters: the load on $server failed" >&2; cat "$tmp/$server.wrk" >&2; exit 1; }
  else
    before="$(cpu_ticks "$pid" "$server_cpu")"
    timeout $((duration + 60)) "${load[@]}" >"$tmp/$server.wrk" 2>&1 ||
      { echo "counters: the load on $server failed" >&2; cat "$tmp/$server.wrk" >&2; exit 1; }
    after="$(cpu_ticks "$pid" "$server_cpu")"
  fi
  stop_pid "$stop"
  read -r requests us _ errors < <(wrk_figures "$tmp/$server.wrk")
  [ "$errors" = 0 ] || { echo "counters: $errors errors from $server" >&2; exit 1; }
  if [ "$measure" = time ]; then
    # Time on the CPU that neither the server nor the kernel's work for it
    # accounts for was another process's, which makes the row doubtful.
    awk -v server="$server" -v n="$requests" -v us="$us" -v hz="$ticks_per_second" -v b="$before" -v a="$after" \
      -v apart="$irq_time_apart" '
      BEGIN {
        split(b, x, " "); split(a, y, " ")
        for (i = 1; i <= 5; i++) d[i] = y[i] - x[i]
        per = 1e6 / hz / n
        busy = d[3] + d[4] + d[5]
        printf "| %s | %.0f | %.2f | %.2f | %.2f | %.2f | %.0f %% |\n", server, n * 1e6 / us, d[3] * per, d[4] * per,
          d[5] * per, (d[4] + d[5]) * per, 100 * busy * 1e6 / hz / us
        others = busy - d[1] - d[2] - (apart ? d[5] : 0)
        if (others > 0.02 * busy + 5)
          printf "counters: warning: other processes took %.0f of the %.0f busy ticks of the CPU of %s\n",
            others, busy, server > "/dev/stderr"
      }'
    continue
  fi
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
if [ "$measure" = counters ]; then
  echo "Per request, from perf stat over the whole measured load; a counter that perf had to share is scaled by it."
else
  echo "Per request: the time of the server's CPU over the whole measured load, from /proc/stat ($ticks_per_second clock ticks a second); busy: that time over the load's."
fi
