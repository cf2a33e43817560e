#!/usr/bin/env bash
# Load benchmark: tallycard and nginx side by side, same worker count, same
# CPUs, same bytes, in one run. See bench/README.md for how to read the output.
#
#   bench/run.sh [--workers N] [--duration S] [--rounds R] [--smoke] [--only PHASES]
#
#   --workers N    server worker count (default min(4, CPUs/2)); the servers get
#                  CPUs 0..N-1 of this process's affinity mask, the load
#                  generators the rest
#   --duration S   seconds per measurement (default 10)
#   --smoke        1-second runs with few connections: checks that the suite
#                  works, in well under a minute; never fails on a figure
#   --only PHASES  comma-separated subset of memory,load,conns,scaling,startup
#   --rounds R     run each load scenario R times per server, alternating which
#                  goes first, and keep the median round (default 1)
#   --scenarios K  comma-separated subset of the load scenarios: hello-low,
#                  hello-high, hello-pipelined, page, stylesheet, font, text,
#                  listing, range (default all)
#
# TALLYCARD_BIN=path uses that binary instead of building a release one in
# build-bench/ (BENCH_BUILD_DIR overrides the folder). Everything runs on
# 127.0.0.1; every process started here is stopped by its PID on exit.
# BENCH_KEEP=1 keeps the raw wrk and client outputs in the temp folder;
# NGINX_PIN=each pins each nginx worker to one CPU (default: the whole set).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"

workers=""
duration=10
smoke=0
rounds=1
only="memory,load,conns,scaling,startup"
scenarios=""
while [ $# -gt 0 ]; do
  case "$1" in
    --workers) workers="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --smoke) smoke=1; shift ;;
    --only) only="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --scenarios) scenarios="$2"; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench: unknown argument: $1" >&2; exit 2 ;;
  esac
done
case "$duration" in ''|*[!0-9]*|0) echo "bench: --duration wants a whole number of seconds" >&2; exit 2 ;; esac
case "$rounds" in ''|*[!0-9]*|0) echo "bench: --rounds wants a positive number" >&2; exit 2 ;; esac

want_phase() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

source "$here/lib.sh"
ensure_tools wrk nginx curl taskset g++ ps strip awk
nginx_bin="$(command -v nginx)"

[ -n "$workers" ] || workers="$(default_workers)"
case "$workers" in ''|*[!0-9]*|0) echo "bench: --workers wants a positive number" >&2; exit 2 ;; esac

if [ "$smoke" -eq 1 ]; then
  duration=1 rounds=1 pause=0
  conns_low=8 conns_high=32 many_conns=200 many_duration=2 startup_runs=5 scaling_counts="1 2" scale_conns=8
else
  conns_low=64 conns_high=256 many_conns=10000 many_duration=$duration startup_runs=50 scaling_counts="1 2 4 8"
  scale_conns=32
  pause=1  # between measurements, so that one's tail does not reach the next
fi

resolve_tallycard Release "${BENCH_BUILD_DIR:-$repo/build-bench}"

mkdir -p "$tmp/tools"
for tool in conn_load startup_probe; do
  g++ -std=c++20 -O2 -o "$tmp/tools/$tool" "$here/tools/$tool.cpp" "$here/tools/http_reply.cpp"
done

port_tc="$(free_port "${BENCH_PORT:-18080}")"
port_ngx="$(free_port $((port_tc + 1)))"
port_start="$(free_port $((port_ngx + 1)))"

rss_kb() {  # resident set of a process and its children, in KiB
  local total=0 p v
  for p in "$1" $(ps -o pid= --ppid "$1"); do
    v="$(awk '/^VmRSS:/{print $2}' "/proc/$p/status" 2>/dev/null || true)"
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
# Proportional set: pages shared between nginx's processes count once, which
# the sum of their VmRSS does not.
pss_kb() {
  local total=0 p v
  for p in "$1" $(ps -o pid= --ppid "$1"); do
    v="$(awk '/^Pss:/{print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || true)"
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# ---------------------------------------------------------------- formatting
ms() {  # microseconds -> milliseconds text; "-" for none
  if [ "$1" = - ]; then echo "n/a"; return 0; fi
  awk -v us="$1" 'BEGIN { if (us >= 10000) printf "%.1f", us / 1000; else printf "%.3f", us / 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
per_second() { awk -v n="$1" -v us="$2" 'BEGIN { if (us > 0) printf "%.0f", n * 1000000 / us; else printf "0" }'; }
kib() { awk -v k="$1" 'BEGIN { if (k >= 10240) printf "%.1f MiB", k / 1024; else printf "%d KiB", k }'; }

declare -A result_rps result_p50 result_p99 result_err result_bytes result_rounds result_paired result_tails
scenario_order=()
declare -A scenario_title

# run_wrk key server port path conns script [wrk args...]
run_wrk() {
  local key=$1 server=$2 port=$3 path=$4 conns=$5 script=$6
  shift 6
  local threads=$load_threads out="$tmp/wrk-$key-$server.txt" pid_of_server
  if [ "$server" = tallycard ]; then pid_of_server=$tc_pid; else pid_of_server=$ngx_pid; fi
  [ "$threads" -gt "$conns" ] && threads=$conns
  timeout $((duration + 60)) taskset -c "$load_cpus" wrk -t "$threads" -c "$conns" -d "${duration}s" --latency \
    -s "$here/$script" "$@" "http://127.0.0.1:$port$path" >"$out" 2>&1 ||
    { echo "bench: wrk failed for $key on $server:" >&2; cat "$out" >&2; exit 1; }
  # A server that died takes the figures with it.
  if ! kill -0 "$pid_of_server" 2>/dev/null; then
    echo "bench: $server exited during $key" >&2
    exit 1
  fi
  local line
  line="$(grep '^TC_RESULT' "$out")" || { echo "bench: no result line from wrk for $key on $server" >&2; cat "$out" >&2; exit 1; }
  local requests duration_us bytes p50 p99 ec er ew es et
  read -r requests duration_us bytes p50 p99 ec er ew es et < <(
    echo "$line" | awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      print v["requests"], v["duration_us"], v["bytes"], v["p50_us"], v["p99_us"],
            v["err_connect"], v["err_read"], v["err_write"], v["err_status"], v["err_timeout"] }')
  result_rps[$key,$server]="$(per_second "$requests" "$duration_us")"
  result_p50[$key,$server]=$p50
  result_p99[$key,$server]=$p99
  if [ "$script" = pipeline.lua ]; then
    # wrk records one latency per batch but corrects its histogram as if each
    # request had one; its percentiles for pipelined runs are not usable.
    result_p50[$key,$server]=-
    result_p99[$key,$server]=-
  fi
  result_err[$key,$server]=$((ec + er + ew + es + et))
  result_bytes[$key,$server]=$([ "$requests" -gt 0 ] && echo $((bytes / requests)) || echo 0)
}

# keep_median_round key server: takes the figures of the round whose
# requests/s is the median (the lower middle one for an even count); p99
# is the median of the rounds' own p99s instead, since one stall of the
# machine moves a tail far more than a rate.
keep_median_round() {
  local key=$1 server=$2 r pick all=() tails=()
  for ((r = 1; r <= rounds; r++)); do
    all+=("${result_rps[$key#$r,$server]} $r")
    tails+=("${result_p99[$key#$r,$server]}")
  done
  pick="$(printf '%s\n' "${all[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p" | cut -d' ' -f2)"
  result_rps[$key,$server]=${result_rps[$key#$pick,$server]}
  result_p50[$key,$server]=${result_p50[$key#$pick,$server]}
  if [ "${tails[0]}" = - ]; then
    result_p99[$key,$server]=-
  else
    result_p99[$key,$server]="$(printf '%s\n' "${tails[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p")"
    result_tails[$key,$server]="$(for t in "${tails[@]}"; do ms "$t"; echo; done | sort -n | tr '\n' ' ' | sed 's/ $//')"
  fi
  result_err[$key,$server]=${result_err[$key#$pick,$server]}
  result_bytes[$key,$server]=${result_bytes[$key#$pick,$server]}
  result_rounds[$key,$server]="$(printf '%s\n' "${all[@]}" | cut -d' ' -f1 | sort -n | tr '\n' ' ' | sed 's/ $//')"
}

# paired_ratio key: the median over the rounds of tallycard/nginx within
# each round. The two servers of a round run back to back, so a slow spell
# of the machine weighs on both sides of each ratio; the median of the
# ratios is steadier than the ratio of the medians when the machine swings.
paired_ratio() {
  local key=$1 r all=()
  for ((r = 1; r <= rounds; r++)); do
    all+=("$(ratio "${result_rps[$key#$r,tallycard]}" "${result_rps[$key#$r,nginx]}")")
  done
  result_paired[$key]="$(printf '%s\n' "${all[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p")"
  result_paired[$key,all]="$(printf '%s\n' "${all[@]}" | sort -n | tr '\n' ' ' | sed 's/ $//')"
}

print_scenario() {  # key
  local key=$1 s
  echo
  echo "### ${scenario_title[$key]}"
  echo
  echo "| server | requests/s | p50 ms | p99 ms | errors | bytes/answer |"
  echo "|---|---:|---:|---:|---:|---:|"
  for s in tallycard nginx; do
    echo "| $s | ${result_rps[$key,$s]} | $(ms "${result_p50[$key,$s]}") | $(ms "${result_p99[$key,$s]}") | ${result_err[$key,$s]} | ${result_bytes[$key,$s]} |"
  done
  echo
  echo "tallycard/nginx requests/s: $(ratio "${result_rps[$key,tallycard]}" "${result_rps[$key,nginx]}")"
  if [ -n "${result_rounds[$key,tallycard]:-}" ] && [ "$rounds" -gt 1 ]; then
    echo "requests/s of the $rounds rounds: tallycard ${result_rounds[$key,tallycard]}; nginx ${result_rounds[$key,nginx]}"
    echo "tallycard/nginx within each round: ${result_paired[$key,all]} (median ${result_paired[$key]})"
    if [ -n "${result_tails[$key,tallycard]:-}" ]; then
      echo "p99 ms of the $rounds rounds: tallycard ${result_tails[$key,tallycard]}; nginx ${result_tails[$key,nginx]}"
    fi
  fi
}

# ---------------------------------------------------------------- set-up
split_cpus "$workers"
echo "# tallycard vs nginx"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $ncpu CPUs for this run of $(nproc --all) ($(awk -F': ' '/^model name/{print $2; exit}' /proc/cpuinfo)), $(awk '/^MemTotal/{printf "%.0f GiB", $2/1048576}' /proc/meminfo)"
echo "- workers: $workers per server on CPUs $server_cpus; wrk and the clients on CPUs $load_cpus ($load_threads threads)"
echo "- duration: ${duration} s per measurement$([ "$smoke" -eq 1 ] && echo ' (smoke run: figures are not meaningful)')"
echo "- tallycard: $bin; nginx: $("$nginx_bin" -v 2>&1 | sed 's/^nginx version: //')"
# Other work on the machine skews every figure; the load average tells a
# reader whether it was quiet.
echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
# On a virtual machine the host may take CPU time from this guest ("steal"):
# the servers then run slower than their own work explains, and unevenly.
read -r -a cpu_at_start < <(head -1 /proc/stat)

start_tallycard "$server_cpus" "$port_tc"

# A failed fetch is only a warning here: the content check below reports it.
prepare_nginx_root "$port_tc"
start_nginx "$server_cpus" "$workers" "$port_ngx"

css=/static/public/out.css
font=/static/public/fonts/static/HankenGrotesk-Bold.ttf
text=/static/public/some-text.txt
listing=/static/public/
# Both servers must answer every benchmarked URL with the same status and body,
# or the comparison would be of different work.
same=1
for path in /hello / "$css" "$font" "$text" "$listing"; do
  a="$(curl -s -o "$tmp/a.body" -w '%{http_code}' "http://127.0.0.1:$port_tc$path")"
  b="$(curl -s -o "$tmp/b.body" -w '%{http_code}' "http://127.0.0.1:$port_ngx$path")"
  if [ "$a" != "$b" ] || ! cmp -s "$tmp/a.body" "$tmp/b.body"; then
    log "warning: $path differs: tallycard $a ($(wc -c <"$tmp/a.body") bytes), nginx $b ($(wc -c <"$tmp/b.body") bytes)"
    same=0
  fi
done
a="$(curl -s -H 'Range: bytes=0-9' -o "$tmp/a.body" -w '%{http_code}' "http://127.0.0.1:$port_tc$css")"
b="$(curl -s -H 'Range: bytes=0-9' -o "$tmp/b.body" -w '%{http_code}' "http://127.0.0.1:$port_ngx$css")"
if [ "$a" != 206 ] || [ "$b" != 206 ] || ! cmp -s "$tmp/a.body" "$tmp/b.body"; then
  log "warning: Range bytes=0-9 differs: tallycard $a, nginx $b"
  same=0
fi
echo "- content check: $([ "$same" -eq 1 ] && echo 'both servers answer every URL with the same status and body' || echo 'SOME URLS DIFFER (see the warnings on standard error)')"

# ---------------------------------------------------------------- memory
memory_rows=()
if want_phase memory; then
  log "memory: $many_conns idle keep-alive connections per server"
  for server in tallycard nginx; do
    if [ "$server" = tallycard ]; then pid=$tc_pid port=$port_tc; else pid=$ngx_pid port=$port_ngx; fi
    curl -s -o /dev/null "http://127.0.0.1:$port/hello"
    sleep 0.5
    before="$(rss_kb "$pid")"
    before_pss="$(pss_kb "$pid")"
    taskset -c "$load_cpus" "$tmp/tools/conn_load" --port "$port" --connections "$many_conns" --idle --hold 300 \
      >"$tmp/idle-$server.txt" 2>&1 &
    client=$!
    started+=("$client")
    for i in $(seq 900); do
      grep -q '^ready' "$tmp/idle-$server.txt" && break
      kill -0 "$client" 2>/dev/null || break
      sleep 0.1
    done
    grep -q '^ready' "$tmp/idle-$server.txt" || { echo "bench: idle client did not get ready:" >&2; cat "$tmp/idle-$server.txt" >&2; exit 1; }
    sleep 1  # let the server finish whatever it does after the last answer
    after="$(rss_kb "$pid")"
    ready="$(grep '^ready' "$tmp/idle-$server.txt")"
    opened="$(echo "$ready" | sed 's/.*opened=\([0-9]*\).*/\1/')"
    idle_errors="$(echo "$ready" | sed 's/.*errors=\([0-9]*\).*/\1/')"
    stop_pid "$client"
    per_conn="$(awk -v a="$after" -v b="$before" -v n="$opened" 'BEGIN { if (n > 0) printf "%.0f", (a - b) * 1024 / n; else print "-" }')"
    memory_rows+=("| $server | $(kib "$before") | $(kib "$before_pss") | $(kib "$after") | $opened | $idle_errors | $per_conn |")
    sleep "$pause"
  done
fi

# ---------------------------------------------------------------- load
add_scenario() { scenario_order+=("$1"); scenario_title[$1]="$2"; }
# A load scenario, unless --scenarios leaves it out.
add_load_scenario() {
  case ",${scenarios:-$1}," in *",$1,"*) add_scenario "$@" ;; esac
}
if want_phase load; then
  add_load_scenario hello-low "/hello, $conns_low connections"
  add_load_scenario hello-high "/hello, $conns_high connections"
  add_load_scenario hello-pipelined "/hello, 16 requests pipelined per write, $conns_low connections"
  add_load_scenario page "GET / (the page, rendered per request by tallycard; a saved file for nginx), $conns_low connections"
  add_load_scenario stylesheet "stylesheet out.css, $conns_low connections"
  add_load_scenario font "font HankenGrotesk-Bold.ttf (66 KB), $conns_low connections"
  add_load_scenario text "some-text.txt (12 bytes), $conns_low connections"
  add_load_scenario listing "listing /static/public/, $conns_low connections"
  add_load_scenario range "Range: bytes=0-9 of out.css, $conns_low connections"
  for key in "${scenario_order[@]}"; do
    # Rounds alternate which server goes first, so neither always gets the
    # quieter or the warmer slot; the round with the median requests/s counts.
    for ((round = 1; round <= rounds; round++)); do
      if [ $((round % 2)) -eq 1 ]; then order="tallycard nginx"; else order="nginx tallycard"; fi
      for server in $order; do
        if [ "$server" = tallycard ]; then port=$port_tc; else port=$port_ngx; fi
        log "load: $key on $server (round $round of $rounds)"
        case "$key" in
          hello-low) args=(/hello "$conns_low" stats.lua) ;;
          hello-high) args=(/hello "$conns_high" stats.lua) ;;
          hello-pipelined) args=(/hello "$conns_low" pipeline.lua) ;;
          page) args=(/ "$conns_low" stats.lua) ;;
          stylesheet) args=("$css" "$conns_low" stats.lua) ;;
          font) args=("$font" "$conns_low" stats.lua) ;;
          text) args=("$text" "$conns_low" stats.lua) ;;
          listing) args=("$listing" "$conns_low" stats.lua) ;;
          range) args=("$css" "$conns_low" stats.lua -H 'Range: bytes=0-9') ;;
        esac
        run_wrk "$key#$round" "$server" "$port" "${args[@]}"
        sleep "$pause"
      done
    done
    for server in tallycard nginx; do keep_median_round "$key" "$server"; done
    paired_ratio "$key"
    print_scenario "$key"
  done
fi

# ---------------------------------------------------------------- many connections
if want_phase conns; then
  key=many
  add_scenario "$key" "$many_conns connections, each sending GET /hello once per second for $many_duration s"
  for server in tallycard nginx; do
    if [ "$server" = tallycard ]; then port=$port_tc; else port=$port_ngx; fi
    log "conns: $many_conns connections on $server"
    out="$tmp/many-$server.txt"
    timeout $((many_duration + 120)) taskset -c "$load_cpus" "$tmp/tools/conn_load" --port "$port" \
      --connections "$many_conns" --duration "$many_duration" >"$out" 2>&1 ||
      { echo "bench: conn_load failed on $server:" >&2; cat "$out" >&2; exit 1; }
    read -r answered p50 p99 errors non2xx missed < <(awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      print v["answered"], v["p50_us"], v["p99_us"], v["errors"], v["non2xx"], v["missed"] }' "$out")
    result_rps[$key,$server]="$(per_second "$answered" $((many_duration * 1000000)))"
    result_p50[$key,$server]=$p50
    result_p99[$key,$server]=$p99
    result_err[$key,$server]=$((errors + non2xx))
    result_bytes[$key,$server]="-"
    eval "missed_$server=$missed"
    sleep "$pause"
  done
  print_scenario "$key"
  echo "ticks skipped because the previous answer was late: tallycard $missed_tallycard, nginx $missed_nginx"
fi

stop_pid "$tc_pid"
stop_pid "$ngx_pid"

# ---------------------------------------------------------------- summary
if [ ${#scenario_order[@]} -gt 0 ]; then
  echo
  echo "## Summary (workers: $workers, ${duration} s each)"
  echo
  echo "| scenario | tallycard req/s | nginx req/s | ratio | paired ratio | tallycard p50 / p99 ms | nginx p50 / p99 ms | errors tc / nginx |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for key in "${scenario_order[@]}"; do
    echo "| ${scenario_title[$key]} | ${result_rps[$key,tallycard]} | ${result_rps[$key,nginx]} |" \
      "$(ratio "${result_rps[$key,tallycard]}" "${result_rps[$key,nginx]}") | ${result_paired[$key]:--} |" \
      "$(ms "${result_p50[$key,tallycard]}") / $(ms "${result_p99[$key,tallycard]}") |" \
      "$(ms "${result_p50[$key,nginx]}") / $(ms "${result_p99[$key,nginx]}") |" \
      "${result_err[$key,tallycard]} / ${result_err[$key,nginx]} |"
  done
fi

if [ ${#memory_rows[@]} -gt 0 ]; then
  echo
  echo "## Memory"
  echo
  echo "| server | RSS idle | PSS idle | RSS with the connections | connections held | errors | bytes per idle connection |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${memory_rows[@]}"
  echo
  echo "RSS: VmRSS of the process and its children (nginx: master and workers), after one GET /hello each;"
  echo "PSS: the same with shared pages divided among the processes. Per connection: RSS delta / connections."
fi
echo
stripped="$tmp/tallycard.stripped"
if strip -o "$stripped" "$bin" 2>/dev/null; then
  echo "Binary: $(stat -c %s "$bin") bytes, $(stat -c %s "$stripped") bytes stripped."
else
  echo "Binary: $(stat -c %s "$bin") bytes (not an executable that strip reads)."
fi

# ---------------------------------------------------------------- scaling
if want_phase scaling; then
  scaling_rows=()
  declare -A base
  for n in $scaling_counts; do
    if [ "$n" -ge "$ncpu" ]; then
      log "scaling: skipping $n workers ($ncpu CPUs leave none for wrk)"
      continue
    fi
    split_cpus "$n"
    conns=$((scale_conns * n))
    start_tallycard "$server_cpus" "$port_tc"
    start_nginx "$server_cpus" "$n" "$port_ngx"
    row="| $n | $conns |"
    for path in /hello /; do
      for server in tallycard nginx; do
        if [ "$server" = tallycard ]; then port=$port_tc; else port=$port_ngx; fi
        log "scaling: $path on $server with $n workers"
        run_wrk "scale" "$server" "$port" "$path" "$conns" stats.lua
        rps=${result_rps[scale,$server]}
        [ "$n" -eq 1 ] && base[$path,$server]=$rps
        per_worker=$((rps / n))
        efficiency="$(awk -v r="$rps" -v n="$n" -v b="${base[$path,$server]:-0}" 'BEGIN { if (b > 0) printf "%.0f%%", 100 * r / (n * b); else printf "-" }')"
        row+=" $rps | $per_worker | $efficiency |"
        sleep "$pause"
      done
    done
    scaling_rows+=("$row")
    stop_pid "$tc_pid"
    stop_pid "$ngx_pid"
  done
  split_cpus "$workers"
  echo
  echo "## Scaling (connections: $scale_conns per worker; efficiency: requests/s over workers x requests/s with 1 worker)"
  echo
  echo "| workers | connections | tallycard /hello | per worker | efficiency | nginx /hello | per worker | efficiency | tallycard / | per worker | efficiency | nginx / | per worker | efficiency |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${scaling_rows[@]}"
fi

# ---------------------------------------------------------------- start-up
if want_phase startup; then
  log "startup: $startup_runs runs per server"
  taskset -c "$load_cpus" "$tmp/tools/startup_probe" --port "$port_start" --runs "$startup_runs" --cpus "$server_cpus" \
    -- "$bin" -h 127.0.0.1 -p "$port_start" >"$tmp/startup-tallycard.txt" ||
    { echo "bench: start-up probe failed for tallycard:" >&2; cat "$tmp/startup-tallycard.txt" >&2; exit 1; }
  write_nginx_conf "$tmp/nginx-start" "$server_cpus" "$workers" "$port_start"
  taskset -c "$load_cpus" "$tmp/tools/startup_probe" --port "$port_start" --runs "$startup_runs" --cpus "$server_cpus" \
    -- "$nginx_bin" -p "$tmp/nginx-start" -c "$tmp/nginx-start/nginx.conf" -e "$tmp/nginx-start/error.log" \
    >"$tmp/startup-nginx.txt" ||
    { echo "bench: start-up probe failed for nginx:" >&2; cat "$tmp/startup-nginx.txt" "$tmp/nginx-start/error.log" >&2; exit 1; }
  echo
  echo "## Start-up: exec to the first answered GET /hello ($startup_runs runs)"
  echo
  echo "| server | median ms | min ms | p90 ms | max ms | runs answered |"
  echo "|---|---:|---:|---:|---:|---:|"
  for server in tallycard nginx; do
    awk -v s="$server" '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "| %s | %.2f | %.2f | %.2f | %.2f | %d of %d |\n", s, v["median_us"] / 1000, v["min_us"] / 1000,
        v["p90_us"] / 1000, v["max_us"] / 1000, v["ok"], v["runs"] }' "$tmp/startup-$server.txt"
  done
fi
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
read -r -a cpu_at_end < <(head -1 /proc/stat)
# Fields of the "cpu" line: user nice system idle iowait irq softirq steal.
cpu_total=0
for i in 1 2 3 4 5 6 7 8; do cpu_total=$(( cpu_total + cpu_at_end[i] - cpu_at_start[i] )); done
if [ "$cpu_total" -gt 0 ]; then
  echo "CPU time taken by the host (steal) during the run: $(( 100 * (cpu_at_end[8] - cpu_at_start[8]) / cpu_total )) % of all CPU time; above a few per cent, figures swing from round to round."
fi
log "done"
