#!/usr/bin/env bash
# Load benchmark: tallycard beside nginx, h2o and the ceiling (a minimal
# server answering each scenario's bytes from memory, on epoll, and its twin
# ceiling-uring on io_uring), same worker count, same CPUs, same bytes, in
# one run. See bench/README.md for how to read the
# output.
#
#   bench/run.sh [--workers N] [--duration S] [--rounds R] [--smoke] [--only PHASES]
#
#   --workers N    server worker count (default min(4, CPUs/2)); the servers get
#                  CPUs 0..N-1 of this process's affinity mask, the load
#                  generators the rest
#   --duration S   seconds per measurement (default 10)
#   --smoke        1-second runs with few connections: checks that the suite
#                  works, in a minute or two; never fails on a figure
#   --only PHASES  comma-separated subset of memory,load,conns,scaling,startup
#   --rounds R     run each load scenario R times per server, alternating the
#                  servers' order, and keep the median round (default 1)
#   --scenarios K  comma-separated subset of the load scenarios: hello-low,
#                  hello-high, hello-pipelined, page, stylesheet, font, text,
#                  listing, range (default all)
#
# TALLYCARD_BIN=path uses that binary instead of building a release one in
# build-bench/ (BENCH_BUILD_DIR overrides the folder). Everything runs on
# 127.0.0.1; every process started here is stopped by its PID on exit.
# BENCH_KEEP=1 keeps the raw wrk and client outputs in the temp folder;
# NGINX_PIN=each pins each nginx worker to one CPU (default: the whole set).
# h2o and liburing-dev come from Debian's packages (installed when missing and
# run as root); without h2o, or without liburing-dev or a kernel that lets
# the run use io_uring, it goes on with the other servers and says why.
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
    -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench: unknown argument: $1" >&2; exit 2 ;;
  esac
done
case "$duration" in ''|*[!0-9]*|0) echo "bench: --duration wants a whole number of seconds" >&2; exit 2 ;; esac
case "$rounds" in ''|*[!0-9]*|0) echo "bench: --rounds wants a positive number" >&2; exit 2 ;; esac

want_phase() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

source "$here/lib.sh"
ensure_tools wrk nginx curl taskset g++ cc ps strip awk
nginx_bin="$(command -v nginx)"
# The order of every table; tallycard last, beside the ratios.
servers=(nginx)
if have_tool h2o; then
  h2o_bin="$(command -v h2o)"
  servers+=(h2o)
else
  log "h2o is not installed and cannot be installed here: skipped"
fi
servers+=(ceiling)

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
  g++ -std=c++20 -O2 -I"$repo/tests/support" -o "$tmp/tools/$tool" "$here/tools/$tool.cpp" \
    "$here/tools/http_reply.cpp" "$repo/tests/support/response_scan.cpp"
done
build_ceiling
if build_ceiling_uring; then
  servers+=(ceiling-uring)
else
  log "the io_uring ceiling is skipped: $uring_skip"
fi
servers+=(tallycard)
have_uring() { [[ " ${servers[*]} " == *" ceiling-uring "* ]]; }

declare -A server_port
server_port[tallycard]="$(free_port "${BENCH_PORT:-18080}")"
server_port[nginx]="$(free_port $((server_port[tallycard] + 1)))"
server_port[h2o]="$(free_port $((server_port[nginx] + 1)))"
server_port[ceiling]="$(free_port $((server_port[h2o] + 1)))"
server_port[ceiling-uring]="$(free_port $((server_port[ceiling] + 1)))"
port_start="$(free_port $((server_port[ceiling-uring] + 1)))"
declare -A server_pid

rss_kb() {  # resident set of a process and its children, in KiB
  local total=0 p v
  for p in "$1" $(ps -o pid= --ppid "$1"); do
    v="$(awk '/^VmRSS:/{print $2}' "/proc/$p/status" 2>/dev/null || true)"
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
# Proportional set: pages shared between nginx's processes (or h2o's and its
# crash handler's) count once, which the sum of their VmRSS does not.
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
  local threads=$load_threads out="$tmp/wrk-$key-$server.txt" pid_of_server=${server_pid[$server]}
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

# paired_ratio key over/under: the median over the rounds of over/under
# within each round. The servers of a round run back to back, so a slow
# spell of the machine weighs on both sides of each ratio; the median of the
# ratios is steadier than the ratio of the medians when the machine swings.
paired_ratio() {
  local key=$1 pair=$2 r all=()
  for ((r = 1; r <= rounds; r++)); do
    all+=("$(ratio "${result_rps[$key#$r,${pair%/*}]}" "${result_rps[$key#$r,${pair#*/}]}")")
  done
  result_paired[$key,$pair]="$(printf '%s\n' "${all[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p")"
  result_paired[$key,$pair,all]="$(printf '%s\n' "${all[@]}" | sort -n | tr '\n' ' ' | sed 's/ $//')"
}

peers() { local s; for s in "${servers[@]}"; do [ "$s" = tallycard ] || echo "$s"; done; }
# The ratios the tables show, as over/under: tallycard over each peer, and
# the io_uring ceiling over the epoll one.
ratio_pairs() {
  local s
  for s in $(peers); do echo "tallycard/$s"; done
  if have_uring; then echo ceiling-uring/ceiling; fi
}
pair_ratio() { ratio "${result_rps[$1,${2%/*}]}" "${result_rps[$1,${2#*/}]}"; }  # key over/under

print_scenario() {  # key
  local key=$1 s pair
  echo
  echo "### ${scenario_title[$key]}"
  echo
  echo "| server | requests/s | p50 ms | p99 ms | errors | bytes/answer |"
  echo "|---|---:|---:|---:|---:|---:|"
  for s in "${servers[@]}"; do
    echo "| $s | ${result_rps[$key,$s]} | $(ms "${result_p50[$key,$s]}") | $(ms "${result_p99[$key,$s]}") | ${result_err[$key,$s]} | ${result_bytes[$key,$s]} |"
  done
  echo
  for pair in $(ratio_pairs); do
    echo "$pair requests/s: $(pair_ratio "$key" "$pair")"
  done
  if [ -n "${result_rounds[$key,tallycard]:-}" ] && [ "$rounds" -gt 1 ]; then
    echo "requests/s of the $rounds rounds: $(for s in "${servers[@]}"; do printf '%s %s; ' "$s" "${result_rounds[$key,$s]}"; done | sed 's/; $//')"
    for pair in $(ratio_pairs); do
      echo "$pair within each round: ${result_paired[$key,$pair,all]} (median ${result_paired[$key,$pair]})"
    done
    if [ -n "${result_tails[$key,tallycard]:-}" ]; then
      echo "p99 ms of the $rounds rounds: $(for s in "${servers[@]}"; do printf '%s %s; ' "$s" "${result_tails[$key,$s]}"; done | sed 's/; $//')"
    fi
  fi
}

# ---------------------------------------------------------------- set-up
split_cpus "$workers"
echo "# tallycard beside nginx, h2o and the ceilings"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $ncpu CPUs for this run of $(nproc --all) ($(awk -F': ' '/^model name/{print $2; exit}' /proc/cpuinfo)), $(awk '/^MemTotal/{printf "%.0f GiB", $2/1048576}' /proc/meminfo)"
echo "- workers: $workers per server on CPUs $server_cpus; wrk and the clients on CPUs $load_cpus ($load_threads threads)"
echo "- duration: ${duration} s per measurement, $rounds round(s)$([ "$smoke" -eq 1 ] && echo ' (smoke run: figures are not meaningful)')"
echo "- tallycard: $bin; nginx: $("$nginx_bin" -v 2>&1 | sed 's/^nginx version: //');" \
  "h2o: $([ -n "${h2o_bin:-}" ] && "$h2o_bin" --version | head -1 | sed 's/^h2o version //' || echo 'skipped (not installed, cannot be installed)');" \
  "the ceiling: bench/tools/ceiling.c ($(cc --version | head -1));" \
  "ceiling-uring: $(have_uring && echo "bench/tools/ceiling_uring.c (liburing $(dpkg-query -W -f='${Version}' liburing-dev), kernel $(uname -r))" || echo "skipped ($uring_skip)")"
# Other work on the machine skews every figure; the load average tells a
# reader whether it was quiet.
echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
# On a virtual machine the host may take CPU time from this guest ("steal"):
# the servers then run slower than their own work explains, and unevenly.
read -r -a cpu_at_start < <(head -1 /proc/stat)

css=/static/public/out.css
font=/static/public/fonts/static/HankenGrotesk-Bold.ttf
text=/static/public/some-text.txt
listing=/static/public/
all_scenarios="hello-low hello-high hello-pipelined page stylesheet font text listing range"
# scenario_args key: sets args to the path, the connections, the wrk script
# and wrk's further arguments (which curl takes alike) of a load scenario.
scenario_args() {
  case "$1" in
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
}
# The ceiling's answer to a scenario: the /hello scenarios share one.
answer_file() {
  case "$1" in
    hello-*) echo "$tmp/answers/hello" ;;
    *) echo "$tmp/answers/$1" ;;
  esac
}

start_tallycard "$server_cpus" "${server_port[tallycard]}"
server_pid[tallycard]=$tc_pid
mkdir -p "$tmp/answers"
for key in $all_scenarios; do
  scenario_args "$key"
  save_answer "${server_port[tallycard]}" "$(answer_file "$key")" "${args[0]}" "${args[@]:3}"
done

# A failed fetch is only a warning here: the content check below reports it.
prepare_nginx_root "${server_port[tallycard]}"
start_nginx "$server_cpus" "$workers" "${server_port[nginx]}"
server_pid[nginx]=$ngx_pid
if [ -n "${h2o_bin:-}" ]; then
  prepare_h2o_root
  start_h2o "$server_cpus" "$workers" "${server_port[h2o]}"
  server_pid[h2o]=$h2o_pid
fi

# The ceilings answer one scenario at a time: use_ceiling KEY restarts both
# with that scenario's answer unless they have it already.
ceiling_answer=""
use_ceiling() {
  local file
  file="$(answer_file "$1")"
  [ "$ceiling_answer" = "$file" ] && return 0
  stop_ceiling
  start_ceiling "$server_cpus" "${server_port[ceiling]}" "$file"
  server_pid[ceiling]=$ceil_pid
  if have_uring; then
    start_ceiling "$server_cpus" "${server_port[ceiling-uring]}" "$file" "$ceiling_uring_bin"
    server_pid[ceiling-uring]=$ceil_pid
  fi
  ceiling_answer=$file
}
stop_ceiling() {
  if [ -n "$ceiling_answer" ]; then
    stop_pid "${server_pid[ceiling]}"
    have_uring && stop_pid "${server_pid[ceiling-uring]}"
  fi
  ceiling_answer=""
}

# Every server must answer every benchmarked request with the same status
# and body, or the comparison would be of different work.
same=1
for key in $all_scenarios; do
  scenario_args "$key"
  a="$(curl -s -o "$tmp/a.body" -w '%{http_code}' "${args[@]:3}" "http://127.0.0.1:${server_port[tallycard]}${args[0]}")"
  for server in $(peers); do
    [[ "$server" == ceiling* ]] && use_ceiling "$key"
    b="$(curl -s -o "$tmp/b.body" -w '%{http_code}' "${args[@]:3}" "http://127.0.0.1:${server_port[$server]}${args[0]}")"
    if [ "$a" != "$b" ] || ! cmp -s "$tmp/a.body" "$tmp/b.body"; then
      log "warning: $key (${args[0]}) differs: tallycard $a ($(wc -c <"$tmp/a.body") bytes), $server $b ($(wc -c <"$tmp/b.body") bytes)"
      same=0
    fi
  done
done
stop_ceiling
echo "- content check: $([ "$same" -eq 1 ] && echo 'every server answers every scenario with the same status and body' || echo 'SOME ANSWERS DIFFER (see the warnings on standard error)')"

# ---------------------------------------------------------------- memory
memory_rows=()
if want_phase memory; then
  log "memory: $many_conns idle keep-alive connections per server"
  for server in "${servers[@]}"; do
    [[ "$server" == ceiling* ]] && use_ceiling hello-low
    p=${server_pid[$server]}
    curl -s -o /dev/null "http://127.0.0.1:${server_port[$server]}/hello"
    sleep 0.5
    before="$(rss_kb "$p")"
    before_pss="$(pss_kb "$p")"
    taskset -c "$load_cpus" "$tmp/tools/conn_load" --port "${server_port[$server]}" --connections "$many_conns" --idle --hold 300 \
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
    after="$(rss_kb "$p")"
    ready="$(grep '^ready' "$tmp/idle-$server.txt")"
    opened="$(echo "$ready" | sed 's/.*opened=\([0-9]*\).*/\1/')"
    idle_errors="$(echo "$ready" | sed 's/.*errors=\([0-9]*\).*/\1/')"
    stop_pid "$client"
    per_conn="$(awk -v a="$after" -v b="$before" -v n="$opened" 'BEGIN { if (n > 0) printf "%.0f", (a - b) * 1024 / n; else print "-" }')"
    memory_rows+=("| $server | $(kib "$before") | $(kib "$before_pss") | $(kib "$after") | $opened | $idle_errors | $per_conn |")
    sleep "$pause"
  done
  stop_ceiling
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
  add_load_scenario page "GET / (the page, rendered per request by tallycard; the same bytes as a file for the others), $conns_low connections"
  add_load_scenario stylesheet "stylesheet out.css, $conns_low connections"
  add_load_scenario font "font HankenGrotesk-Bold.ttf (66 KB), $conns_low connections"
  add_load_scenario text "some-text.txt (12 bytes), $conns_low connections"
  add_load_scenario listing "listing /static/public/, $conns_low connections"
  add_load_scenario range "Range: bytes=0-9 of out.css, $conns_low connections"
  for key in "${scenario_order[@]}"; do
    use_ceiling "$key"
    scenario_args "$key"
    # Rounds alternate the order of the servers, forwards and backwards, so
    # none always gets the quieter or the warmer slot; the round with the
    # median requests/s counts.
    for ((round = 1; round <= rounds; round++)); do
      if [ $((round % 2)) -eq 1 ]; then
        order="$(printf '%s\n' "${servers[@]}" | tac | tr '\n' ' ')"
      else
        order="${servers[*]}"
      fi
      for server in $order; do
        log "load: $key on $server (round $round of $rounds)"
        run_wrk "$key#$round" "$server" "${server_port[$server]}" "${args[@]}"
        sleep "$pause"
      done
    done
    for server in "${servers[@]}"; do keep_median_round "$key" "$server"; done
    for pair in $(ratio_pairs); do paired_ratio "$key" "$pair"; done
    print_scenario "$key"
  done
  stop_ceiling
fi

# ---------------------------------------------------------------- many connections
if want_phase conns; then
  key=many
  add_scenario "$key" "$many_conns connections, each sending GET /hello once per second for $many_duration s"
  declare -A missed
  for server in "${servers[@]}"; do
    [[ "$server" == ceiling* ]] && use_ceiling hello-low
    log "conns: $many_conns connections on $server"
    out="$tmp/many-$server.txt"
    timeout $((many_duration + 120)) taskset -c "$load_cpus" "$tmp/tools/conn_load" --port "${server_port[$server]}" \
      --connections "$many_conns" --duration "$many_duration" >"$out" 2>&1 ||
      { echo "bench: conn_load failed on $server:" >&2; cat "$out" >&2; exit 1; }
    read -r answered p50 p99 errors non2xx missed_ticks < <(awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      print v["answered"], v["p50_us"], v["p99_us"], v["errors"], v["non2xx"], v["missed"] }' "$out")
    result_rps[$key,$server]="$(per_second "$answered" $((many_duration * 1000000)))"
    result_p50[$key,$server]=$p50
    result_p99[$key,$server]=$p99
    result_err[$key,$server]=$((errors + non2xx))
    result_bytes[$key,$server]="-"
    missed[$server]=$missed_ticks
    sleep "$pause"
  done
  stop_ceiling
  print_scenario "$key"
  echo "ticks skipped because the previous answer was late: $(for s in "${servers[@]}"; do printf '%s %s, ' "$s" "${missed[$s]}"; done | sed 's/, $//')"
fi

for server in tallycard nginx h2o; do
  [ -n "${server_pid[$server]:-}" ] && stop_pid "${server_pid[$server]}"
done

# ---------------------------------------------------------------- summary
if [ ${#scenario_order[@]} -gt 0 ]; then
  echo
  echo "## Summary (workers: $workers, ${duration} s each, $rounds round(s))"
  echo
  echo "Requests/s of the median round; ratios of those$([ "$rounds" -gt 1 ] && echo ', and in brackets the median of the ratios within each round (paired)')."
  echo
  header="| scenario |"
  rule="|---|"
  for s in "${servers[@]}"; do header+=" $s |"; rule+="---:|"; done
  for pair in $(ratio_pairs); do header+=" ${pair/\// / } |"; rule+="---:|"; done
  echo "$header"
  echo "$rule"
  for key in "${scenario_order[@]}"; do
    row="| ${scenario_title[$key]} |"
    for s in "${servers[@]}"; do row+=" ${result_rps[$key,$s]} |"; done
    for pair in $(ratio_pairs); do
      row+=" $(pair_ratio "$key" "$pair")"
      [ "$rounds" -gt 1 ] && [ -n "${result_paired[$key,$pair]:-}" ] && row+=" (${result_paired[$key,$pair]})"
      row+=" |"
    done
    echo "$row"
  done
  echo
  echo "p50 / p99 ms and errors:"
  echo
  header="| scenario |"
  rule="|---|"
  for s in "${servers[@]}"; do header+=" $s |"; rule+="---:|"; done
  echo "$header errors |"
  echo "$rule---:|"
  for key in "${scenario_order[@]}"; do
    row="| ${scenario_title[$key]} |"
    errors=""
    for s in "${servers[@]}"; do
      row+=" $(ms "${result_p50[$key,$s]}") / $(ms "${result_p99[$key,$s]}") |"
      errors+="${errors:+ / }${result_err[$key,$s]}"
    done
    echo "$row $errors |"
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
  echo "RSS: VmRSS of the process and its children (nginx: master and workers; h2o: its crash handler), after one GET /hello each;"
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
    start_tallycard "$server_cpus" "${server_port[tallycard]}"
    server_pid[tallycard]=$tc_pid
    start_nginx "$server_cpus" "$n" "${server_port[nginx]}"
    server_pid[nginx]=$ngx_pid
    row="| $n | $conns |"
    for path in /hello /; do
      for server in tallycard nginx; do
        log "scaling: $path on $server with $n workers"
        run_wrk "scale" "$server" "${server_port[$server]}" "$path" "$conns" stats.lua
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
# probe_startup server command...: the start-up probe's figures for one server.
probe_startup() {
  local server=$1
  shift
  taskset -c "$load_cpus" "$tmp/tools/startup_probe" --port "$port_start" --runs "$startup_runs" --cpus "$server_cpus" \
    -- "$@" >"$tmp/startup-$server.txt" 2>"$tmp/startup-$server.log" ||
    { echo "bench: start-up probe failed for $server:" >&2; cat "$tmp/startup-$server.txt" "$tmp/startup-$server.log" >&2; exit 1; }
}
if want_phase startup; then
  log "startup: $startup_runs runs per server"
  probe_startup tallycard "$bin" -h 127.0.0.1 -p "$port_start"
  write_nginx_conf "$tmp/nginx-start" "$server_cpus" "$workers" "$port_start"
  probe_startup nginx "$nginx_bin" -p "$tmp/nginx-start" -c "$tmp/nginx-start/nginx.conf" -e "$tmp/nginx-start/error.log"
  if [ -n "${h2o_bin:-}" ]; then
    write_h2o_conf "$tmp/h2o-start" "$workers" "$port_start"
    probe_startup h2o "$h2o_bin" -c "$tmp/h2o-start/h2o.conf"
  fi
  probe_startup ceiling "$ceiling_bin" -h 127.0.0.1 -p "$port_start" "$(answer_file hello-low)"
  if have_uring; then
    probe_startup ceiling-uring "$ceiling_uring_bin" -h 127.0.0.1 -p "$port_start" "$(answer_file hello-low)"
  fi
  echo
  echo "## Start-up: exec to the first answered GET /hello ($startup_runs runs)"
  echo
  echo "| server | median ms | min ms | p90 ms | max ms | runs answered |"
  echo "|---|---:|---:|---:|---:|---:|"
  for server in "${servers[@]}"; do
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
