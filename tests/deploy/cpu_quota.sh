#!/usr/bin/env bash
# Runs the server in a cgroup of its own with a CPU quota and a CPU
# affinity mask, and checks that it starts one worker per CPU it may really
# use: the smaller of the two, the quota rounded up. The workers are counted
# in /proc (threads less the accepting one), not taken from a log.
#   tests/deploy/cpu_quota.sh EXECUTABLE
# Needs root and the cpu controller (cgroup v2, or v1 as on hybrid systems).
# Exits 0 when every case holds, 1 when one fails, 77 (skipped) when it
# cannot run here.
set -euo pipefail

executable=$(realpath "$1")
readonly kSettleSeconds=10

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "making a cgroup needs root"
command -v taskset >/dev/null || skip "taskset is not installed (package util-linux)"
[ "$(nproc)" -ge 3 ] || skip "needs at least 3 CPUs to tell the mask from the quota, has $(nproc)"

root=/sys/fs/cgroup
if grep -qw cpu "$root/cgroup.controllers" 2>/dev/null; then
  version=2
  # Children of the root get the cpu controller only when the root hands it on.
  grep -qw cpu "$root/cgroup.subtree_control" || echo +cpu >"$root/cgroup.subtree_control" \
    || skip "cannot enable the cpu controller in $root"
  group=$root/tallycard-quota-$$
elif [ -f "$root/cpu/cpu.cfs_quota_us" ]; then
  version=1
  group=$root/cpu/tallycard-quota-$$
else
  skip "no cgroup cpu controller under $root"
fi
mkdir "$group" 2>/dev/null || skip "cannot make a cgroup under $(dirname "$group")"

pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rmdir "$group" 2>/dev/null || true
}
trap cleanup EXIT

# Sets the quota, "runtime period" in microseconds, or none for "".
setQuota() {
  local runtime=-1 period=100000
  if [ -n "$1" ]; then runtime=${1% *}; period=${1#* }; fi
  if [ "$version" = 2 ]; then
    [ "$runtime" = -1 ] && runtime=max
    echo "$runtime $period" >"$group/cpu.max"
  else
    echo "$period" >"$group/cpu.cfs_period_us"
    echo "$runtime" >"$group/cpu.cfs_quota_us"
  fi
}

# Starts the server in the cgroup on CPUs `mask` and prints its workers once
# the thread count has held still for half a second (serving starts all
# workers before it accepts).
workersUnder() {
  local mask=$1 threads last= steady=0
  sh -c 'echo $$ >"$1/cgroup.procs" && exec taskset -c "$2" "$3" -h 127.0.0.1 -p 0' \
    sh "$group" "$mask" "$executable" 2>/dev/null &
  pid=$!
  for ((tick = 0; tick < kSettleSeconds * 10; tick++)); do
    sleep 0.1
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null) \
      || fail "the server ended at start-up (mask $mask)"
    if [ "$threads" = "$last" ] && [ "$threads" -gt 1 ]; then
      steady=$((steady + 1))
      [ $steady -ge 5 ] && break
    else
      steady=0
    fi
    last=$threads
  done
  grep -Eq "^[0-9]+:([^:]*,)?cpu(,[^:]*)?:/$(basename "$group")\$|^0::/$(basename "$group")\$" \
    "/proc/$pid/cgroup" \
    || fail "the server is not in $group: $(cat "/proc/$pid/cgroup")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  echo $((threads - 1))
}

failures=0
# name | quota "runtime period" ("" for none) | CPU mask | workers wanted
while IFS='|' read -r name quota mask want; do
  setQuota "$quota"
  got=$(workersUnder "$mask")
  if [ "$got" = "$want" ]; then
    echo "ok: $name: workers $got"
  else
    echo "FAIL: $name: workers $got, want $want" >&2
    failures=$((failures + 1))
  fi
done <<'EOF'
no quota, three CPUs in the mask||0-2|3
a quota of 1.5 CPUs, rounded up to 2, under a mask of 3|150000 100000|0-2|2
a quota of a tenth of a CPU|10000 100000|0-2|1
a quota of 4 CPUs above a mask of 2|400000 100000|0-1|2
EOF
[ $failures -eq 0 ] || exit 1
echo "cgroup v$version quota check passed"
