#!/usr/bin/env bash
# Builds the Debian package, checks what it holds, then (as root) installs
# it, runs the installed /usr/bin/tallycard on a free loopback port, asks it
# for /hello, / and the stylesheet, stops it and purges the package again.
#   tests/deploy/package_check.sh [BUILD_DIR]    (default: build-package)
# A BUILD_DIR that is not configured yet is configured as a release build
# without tests. Exits 0 when everything holds, 1 on the first failure, and
# 77 when the install half is skipped (not root, or tallycard is already
# installed and is not this check's to replace).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$repo/build-package}")
readonly kHello="This is temporary here, hello"
readonly kRequestSeconds=5
readonly kReadySeconds=10

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

work=$(mktemp -d)
pid=
installed=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ -n "$installed" ]; then
    dpkg --purge tallycard >/dev/null 2>&1 || echo "warning: dpkg --purge tallycard failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step "building the package in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLYCARD_TESTS=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure"; }
fi
cmake --build "$build" --target tallycard >"$work/build.log" 2>&1 \
  || { tail -n 40 "$work/build.log" >&2; fail "build"; }
rm -f "$build"/tallycard_*.deb
(cd "$build" && cpack --config CPackConfig.cmake -G DEB >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$build"/tallycard_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one tallycard_*.deb in $build"
deb=${debs[0]}
echo "$deb"

step "package fields and files"
[ "$(dpkg-deb -f "$deb" Package)" = tallycard ] || fail "package name"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
# Computed from the executable's libraries: the C library at the least.
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for want in ./usr/bin/tallycard ./usr/lib/systemd/system/tallycard.service; do
  grep -qx -- "$want" "$work/files" || fail "package lacks $want"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/tallycard.service >"$work/unit"
grep -qx 'ExecStart=/usr/bin/tallycard -h ${TALLYCARD_HOST} -p ${TALLYCARD_PORT}' "$work/unit" \
  || fail "unit ExecStart: $(grep ExecStart "$work/unit")"
# Enabling and starting are the administrator's: no maintainer script does it.
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  if grep -En 'systemctl +(--[a-z-]+ +)*(enable|start|restart|reenable|reload-or-restart)\b' "$work/control/$script"; then
    fail "$script enables or starts the service"
  fi
done

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' tallycard 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: a tallycard package is installed already; this check does not replace it"
  exit 77
fi

step "dpkg -i"
installed=yes
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
[ -x /usr/bin/tallycard ] || fail "/usr/bin/tallycard not installed"
[ -f /usr/lib/systemd/system/tallycard.service ] || fail "unit not installed"
if command -v systemd-analyze >/dev/null 2>&1; then
  report=$(systemd-analyze verify /usr/lib/systemd/system/tallycard.service 2>&1) \
    && [ -z "$report" ] || fail "systemd-analyze verify: $report"
fi

# Takes a loopback port that nothing answers on; a port that another process
# binds meanwhile makes the server exit at once, and the next one is tried.
canConnect() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 12000))
  canConnect "$candidate" && continue
  # From / so that nothing beside the executable can be what it serves.
  (cd / && exec /usr/bin/tallycard -h 127.0.0.1 -p "$candidate") >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  for ((tick = 0; tick < kReadySeconds * 10; tick++)); do
    kill -0 "$pid" 2>/dev/null || break
    if canConnect "$candidate"; then port=$candidate; break; fi
    sleep 0.1
  done
  [ -n "$port" ] && kill -0 "$pid" 2>/dev/null && break
  port=
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  grep -q 'address already in use' "$work/stderr" || fail "server did not start: $(cat "$work/stderr")"
done
[ -n "$port" ] || fail "no free loopback port after 5 attempts"
step "serving on 127.0.0.1:$port (pid $pid)"

# One HTTP/1.0 request; the server closes the connection after the answer.
# Sets status, headers and body.
get() {
  local path=$1 raw
  raw=$(timeout "$kRequestSeconds" bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$0" || exit 1
    printf "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" "$1" >&3
    cat <&3; printf x' "$port" "$path") || fail "GET $path: no answer within ${kRequestSeconds}s"
  raw=${raw%x}
  headers=${raw%%$'\r\n\r\n'*}
  body=${raw#*$'\r\n\r\n'}
  status=${headers%%$'\r\n'*}
}
header() { printf '%s\n' "$headers" | tr -d '\r' | sed -n "s/^$1: //Ip" | head -n 1; }

get /hello
[[ $status =~ ^HTTP/1\.[01]\ 200\  ]] || fail "/hello status: $status"
[ "$body" = "$kHello" ] || fail "/hello body: $(printf %q "$body")"

get /
[[ $status =~ ^HTTP/1\.[01]\ 200\  ]] || fail "/ status: $status"
[[ $body == '<!DOCTYPE html>'* ]] || fail "/ body starts with: $(printf %q "${body:0:40}")"

get /static/public/out.css
[[ $status =~ ^HTTP/1\.[01]\ 200\  ]] || fail "stylesheet status: $status"
[ "$(header Content-Type)" = "text/css; charset=utf-8" ] || fail "stylesheet type: $(header Content-Type)"

kill -0 "$pid" 2>/dev/null || fail "server ended while serving: $(cat "$work/stderr")"
grep -q "starting server on 127.0.0.1:$port\$" "$work/stderr" || fail "start-up line: $(cat "$work/stderr")"

step "stopping pid $pid"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
[ ! -s "$work/stdout" ] || fail "wrote to standard output: $(head -c 200 "$work/stdout")"

step "dpkg --purge"
dpkg --purge tallycard >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
installed=
[ ! -e /usr/bin/tallycard ] || fail "/usr/bin/tallycard left after removal"
[ ! -e /usr/lib/systemd/system/tallycard.service ] || fail "unit left after removal"
! dpkg-query -W tallycard >/dev/null 2>&1 || fail "dpkg still knows tallycard after purging"

echo "package check passed"
