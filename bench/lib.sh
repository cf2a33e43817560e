# Shared by run.sh, pair.sh, fairness.sh and profile.sh: tools, CPU split,
# processes, the binary, the peers serving the same bytes (nginx, h2o, the
# ceiling and its io_uring twin). Sourced, not run. Expects $here (bench/) and $repo, and sets
# -euo pipefail in the caller.

log() { echo "bench: $*" >&2; }

# ensure_tools CMD...: installs the Debian packages that bring missing
# commands when root, otherwise prints the command that would and exits.
declare -A package_of=(
  [wrk]=wrk [nginx]=nginx-light [curl]=curl [taskset]=util-linux [g++]=g++
  [ps]=procps [strip]=binutils [awk]=gawk [cmake]=cmake [ninja]=ninja-build [perf]=linux-perf
  [h2o]=h2o [cc]=gcc
)
PATH="$PATH:/usr/sbin:/sbin"
ensure_tools() {
  local tool missing=()
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("${package_of[$tool]:-$tool}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    log "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "bench: missing tools; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

# install_quietly PKG: installs one Debian package when root; returns
# non-zero when it cannot.
install_quietly() {
  [ "$(id -u)" -eq 0 ] || return 1
  log "installing: $1"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$1" >/dev/null 2>&1
}

# have_tool CMD: like ensure_tools for a tool the run can do without;
# returns non-zero when it is missing and cannot be installed.
have_tool() {
  command -v "$1" >/dev/null 2>&1 && return 0
  install_quietly "${package_of[$1]:-$1}" || return 1
  # Debian's h2o starts a service on port 80 where systemd runs; the
  # benchmark starts its own.
  if [ "$1" = h2o ] && command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet h2o 2>/dev/null; then
    systemctl stop h2o || true
  fi
  command -v "$1" >/dev/null 2>&1
}

# ---------------------------------------------------------------- CPUs
expand_cpus() {  # "0-3,6" -> "0 1 2 3 6"
  local part parts out=()
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ "$part" == *-* ]]; then
      out+=($(seq "${part%-*}" "${part#*-}"))
    else
      out+=("$part")
    fi
  done
  echo "${out[@]}"
}
# The CPUs this process may use, which taskset or a container may narrow.
read -ra cpus <<<"$(expand_cpus "$(awk '/^Cpus_allowed_list:/{print $2}' /proc/self/status)")"
ncpu=${#cpus[@]}

default_workers() {
  local n=$((ncpu / 2))
  if [ "$n" -gt 4 ]; then n=4; fi
  if [ "$n" -lt 1 ]; then n=1; fi
  echo "$n"
}

join_by_comma() { local IFS=,; echo "$*"; }

# split_cpus N: the servers get the first N CPUs, the load generator the rest;
# sets server_cpus, load_cpus and load_threads.
split_cpus() {
  local n=$1
  if [ "$n" -ge "$ncpu" ]; then
    log "warning: $n workers on $ncpu CPUs: the load generator shares the servers' CPUs"
    server_cpus="$(join_by_comma "${cpus[@]}")"
    load_cpus="$server_cpus"
    load_threads=$ncpu
  else
    server_cpus="$(join_by_comma "${cpus[@]:0:$n}")"
    load_cpus="$(join_by_comma "${cpus[@]:$n}")"
    load_threads=$((ncpu - n))
  fi
}

# ---------------------------------------------------------------- one run at a time
# Two runs on one machine pin their servers to the same CPUs and skew each
# other's figures, so a run waits for the one before it (at most 30 minutes).
exec 9>"${TMPDIR:-/tmp}/tallycard-bench.lock"
if ! flock -n 9; then
  log "another benchmark run holds ${TMPDIR:-/tmp}/tallycard-bench.lock; waiting for it"
  flock -w 1800 9 || { echo "bench: the other run did not finish within 30 minutes" >&2; exit 1; }
fi

# ---------------------------------------------------------------- processes
# Every process started here goes into `started` and is stopped by its PID,
# at the latest when the script exits.
tmp="$(mktemp -d "${TMPDIR:-/tmp}/tallycard-bench.XXXXXX")"
chmod 755 "$tmp"  # nginx workers may run as another user
started=()
stop_pid() {
  local pid=$1 i kept=()
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for i in "${started[@]}"; do
    if [ "$i" != "$pid" ]; then kept+=("$i"); fi
  done
  started=("${kept[@]}")
}
cleanup() {
  local pid
  for pid in "${started[@]}"; do stop_pid "$pid"; done
  if [ -n "${BENCH_KEEP:-}" ]; then log "raw output kept in $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# A load generator that ended by itself leaves the list of processes to
# stop, so that its PID, once free, is never signalled.
forget_pid() {
  local pid kept=()
  for pid in "${started[@]}"; do
    if [ "$pid" != "$1" ]; then kept+=("$pid"); fi
  done
  started=("${kept[@]}")
}

# Requests, microseconds, p99 (µs) and errors from the result line of
# stats.lua in wrk's output.
wrk_figures() {  # file
  awk '/^TC_RESULT/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    print v["requests"], v["duration_us"], v["p99_us"],
      v["err_connect"] + v["err_read"] + v["err_write"] + v["err_status"] + v["err_timeout"] }' "$1"
}

# The servers and the 10,000-connection client need descriptors to spare.
ulimit -Hn 1048576 2>/dev/null || true
ulimit -n 1048576 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# ---------------------------------------------------------------- the binary
# resolve_tallycard BUILD_TYPE DIR [CMAKE ARGS...]: sets bin to TALLYCARD_BIN,
# or builds the tallycard target in DIR.
resolve_tallycard() {
  local type=$1 dir=$2
  shift 2
  if [ -n "${TALLYCARD_BIN:-}" ]; then
    bin="$(cd "$(dirname "$TALLYCARD_BIN")" && pwd)/$(basename "$TALLYCARD_BIN")"
  else
    if [ -x "$repo/scripts/deps.sh" ]; then "$repo/scripts/deps.sh" build; fi
    ensure_tools cmake ninja g++
    log "building $type tallycard in $dir"
    cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTALLYCARD_TESTS=OFF "$@" >"$tmp/cmake.log" 2>&1 ||
      { cat "$tmp/cmake.log" >&2; exit 1; }
    cmake --build "$dir" --target tallycard >>"$tmp/cmake.log" 2>&1 || { tail -40 "$tmp/cmake.log" >&2; exit 1; }
    bin="$dir/tallycard"
  fi
  [ -x "$bin" ] || { echo "bench: no executable at $bin" >&2; exit 1; }
}

# ---------------------------------------------------------------- ports, servers
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p=$1
  while port_busy "$p"; do p=$((p + 1)); done
  echo "$p"
}

# The ceiling answers every request with one scenario's bytes, a 206 for
# the range, hence any 2xx.
wait_ready() {  # port pid: waits for a 2xx to GET /hello, at most 10 s
  local i
  for i in $(seq 200); do
    kill -0 "$2" 2>/dev/null || return 1
    if [[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 "http://127.0.0.1:$1/hello")" == 2?? ]]; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}

start_tallycard() {  # cpus port -> sets tc_pid
  taskset -c "$1" "$bin" -h 127.0.0.1 -p "$2" 2>>"$tmp/tallycard.log" &
  tc_pid=$!
  started+=("$tc_pid")
  wait_ready "$2" "$tc_pid" ||
    { echo "bench: tallycard did not answer on port $2" >&2; tail -5 "$tmp/tallycard.log" >&2; exit 1; }
}

# ---------------------------------------------------------------- nginx
# nginx serves the same bytes: a copy of public/, and the page and the
# listing as tallycard on port $1 answers them, saved as plain files.
prepare_nginx_root() {  # tallycard's port
  mkdir -p "$tmp/www/static"
  cp -rL "$repo/public" "$tmp/www/static/public"
  curl -sf "http://127.0.0.1:$1/" -o "$tmp/www/index.html" || log "warning: tallycard does not answer / with 2xx"
  curl -sf "http://127.0.0.1:$1/static/public/" -o "$tmp/www/listing.html" ||
    log "warning: tallycard does not answer /static/public/ with 2xx"
  chmod -R a+rX "$tmp/www"
}

# worker_cpu_affinity masks. By default every worker gets the servers' whole
# CPU set, the same freedom the kernel gives tallycard's threads; with
# NGINX_PIN=each, worker k is pinned to the k-th CPU of the set alone.
affinity_masks() {  # cpus workers
  local cpu masks=() mask i k
  local list=($(expand_cpus "$1"))
  if [ "${NGINX_PIN:-set}" = each ]; then
    for cpu in "${list[@]}"; do
      mask=""
      for ((i = 0; i <= cpu; i++)); do
        if [ "$i" -eq "$cpu" ]; then mask="1$mask"; else mask="0$mask"; fi
      done
      masks+=("$mask")
    done
  else
    mask=""
    for ((i = 0; i <= list[${#list[@]} - 1]; i++)); do
      if [[ " ${list[*]} " == *" $i "* ]]; then mask="1$mask"; else mask="0$mask"; fi
    done
    for ((k = 0; k < $2; k++)); do masks+=("$mask"); done
  fi
  echo "${masks[*]}"
}

# nginx allocates worker_connections slots per worker up front, so its idle
# RSS grows with the figure: give each worker room for twice its even share of
# the many-connection phases (reuseport spreads them), and no more.
nginx_connections() {  # workers
  echo $((${many_conns:-1024} * 2 / $1 + 1024))
}

write_nginx_conf() {  # dir cpus workers port
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $3;
worker_cpu_affinity $(affinity_masks "$2" "$3");
worker_rlimit_nofile 65536;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events {
  worker_connections $(nginx_connections "$3");
}
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  # Room for fairness.sh's 80 KB Range header (the default is 8 KB a line).
  large_client_header_buffers 4 128k;
  open_file_cache max=1000;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  types {
    text/html html;
    text/css css;
    text/plain txt;
    font/ttf ttf;
    image/svg+xml svg;
  }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$4 backlog=4096 reuseport;
    root $tmp/www;
    location = /hello {
      default_type text/plain;
      return 200 "This is temporary here, hello";
    }
    location = / {
      try_files /index.html =404;
    }
    location = /static/public/ {
      try_files /listing.html =404;
    }
  }
}
CONF
}

start_nginx() {  # cpus workers port -> sets ngx_pid
  local dir="$tmp/nginx-$3"
  write_nginx_conf "$dir" "$1" "$2" "$3"
  taskset -c "$1" "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/stderr.log" &
  ngx_pid=$!
  started+=("$ngx_pid")
  wait_ready "$3" "$ngx_pid" || { echo "bench: nginx did not answer on port $3" >&2; cat "$dir/error.log" "$dir/stderr.log" >&2; exit 1; }
}

# ---------------------------------------------------------------- h2o
# h2o serves nginx's tree. It has no exact-match locations, so its copy
# (hard links) answers /static/public/ with the listing as that folder's
# index file, and /hello with a file of the same 29 bytes.
prepare_h2o_root() {
  rm -rf "$tmp/www-h2o"
  cp -al "$tmp/www" "$tmp/www-h2o"
  ln -f "$tmp/www-h2o/listing.html" "$tmp/www-h2o/static/public/index.html"
  printf 'This is temporary here, hello' >"$tmp/h2o-hello.txt"
  chmod a+r "$tmp/h2o-hello.txt"
}

# nginx's settings where h2o has them: the same worker count (threads),
# the same CPU set (taskset), keep-alive for 300 s with no request limit,
# no access log, room for as many connections as nginx's workers together.
# h2o 2.2 has no setting for its open-file cache. Run as root, h2o serves as nobody, which is
# why the tree is world-readable and there is no pid file.
write_h2o_conf() {  # dir workers port
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/h2o.conf" <<CONF
num-threads: $2
max-connections: $(($(nginx_connections "$2") * $2))
http1-request-timeout: 300
error-log: $dir/error.log
file.mime.settypes:
  text/html: .html
  text/css: .css
  text/plain: .txt
  font/ttf: .ttf
  image/svg+xml: .svg
listen:
  host: 127.0.0.1
  port: $3
hosts:
  default:
    paths:
      /hello:
        file.file: $tmp/h2o-hello.txt
      /:
        file.dir: $tmp/www-h2o
CONF
}

start_h2o() {  # cpus workers port -> sets h2o_pid
  local dir="$tmp/h2o-$3"
  write_h2o_conf "$dir" "$2" "$3"
  taskset -c "$1" "$h2o_bin" -c "$dir/h2o.conf" >>"$dir/stderr.log" 2>&1 &
  h2o_pid=$!
  started+=("$h2o_pid")
  wait_ready "$3" "$h2o_pid" || { echo "bench: h2o did not answer on port $3" >&2; cat "$dir/error.log" "$dir/stderr.log" >&2; exit 1; }
}

# ---------------------------------------------------------------- the ceiling
# tools/ceiling.c answers every request with one file's bytes: the answer
# tallycard gives to one scenario's request, saved head and all.
build_ceiling() {  # -> sets ceiling_bin
  ensure_tools cc
  mkdir -p "$tmp/tools"
  ceiling_bin="$tmp/tools/ceiling"
  cc -std=c11 -O2 -pthread -o "$ceiling_bin" "$here/tools/ceiling.c"
}

save_answer() {  # port file path [curl args...]: tallycard's answer, as sent
  local port=$1 file=$2 path=$3
  shift 3
  curl -s --raw -i "$@" -o "$file" "http://127.0.0.1:$port$path" ||
    { echo "bench: could not save the answer to $path" >&2; exit 1; }
}

start_ceiling() {  # cpus port answer-file [binary] -> sets ceil_pid
  local binary=${4:-$ceiling_bin} name
  name="$(basename "$binary")"
  taskset -c "$1" "$binary" -h 127.0.0.1 -p "$2" "$3" 2>>"$tmp/$name.log" &
  ceil_pid=$!
  started+=("$ceil_pid")
  wait_ready "$2" "$ceil_pid" || { echo "bench: $name did not answer on port $2" >&2; tail -5 "$tmp/$name.log" >&2; exit 1; }
}

# tools/ceiling_uring.c is the same ceiling on io_uring, built against
# Debian's liburing. A machine without the library (and not root to install
# it), or whose kernel refuses io_uring (kernel.io_uring_disabled, a
# sandbox's seccomp filter, a kernel too old for multishot receive), runs
# without it: build_ceiling_uring then returns non-zero with the reason in
# uring_skip. A ceiling that builds and passes its check but then fails
# fails the run like any other server.
build_ceiling_uring() {  # -> sets ceiling_uring_bin, or uring_skip
  uring_skip=""
  if ! dpkg-query -W -f='${Status}' liburing-dev 2>/dev/null | grep -q 'install ok installed' &&
    ! install_quietly liburing-dev; then
    uring_skip="liburing-dev is not installed and cannot be installed here"
    return 1
  fi
  ensure_tools cc
  mkdir -p "$tmp/tools"
  ceiling_uring_bin="$tmp/tools/ceiling_uring"
  cc -std=c11 -O2 -pthread -o "$ceiling_uring_bin" "$here/tools/ceiling_uring.c" -luring
  local said
  if ! said="$("$ceiling_uring_bin" -c 2>&1)"; then
    said="${said#io_uring: }"
    uring_skip="io_uring is refused here (kernel $(uname -r)): ${said:-no answer from the check}"
    if [ -r /proc/sys/kernel/io_uring_disabled ]; then
      uring_skip+=" (kernel.io_uring_disabled = $(cat /proc/sys/kernel/io_uring_disabled))"
    fi
    return 1
  fi
}
