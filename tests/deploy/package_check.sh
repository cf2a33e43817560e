#!/usr/bin/env bash
# Builds the Debian package (packaging/build-deb.sh), reviews it as a
# packager would (lintian with +pedantic against packaging/lintian-allowed,
# hardening-check, its fields and files, no build path in the program),
# then (as root) installs it, runs the installed /usr/bin/tallycard on a
# free loopback port, asks it for /hello, / and the stylesheet, stops it and
# purges the package again. The service under systemd is checked by
# tests/deploy/systemd_service.sh.
#   tests/deploy/package_check.sh [BUILD_DIR]    (default: build)
# Exits 0 when everything holds, 1 on the first failure, and 77 when the
# install half is skipped (not root, or tallycard is already installed and
# is not this check's to replace).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$repo/build}")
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

for tool in lintian hardening-check dpkg-buildpackage dh; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/deps.sh package installs it"
done

step "building the package in $build"
rm -f "$build"/tallycard_*.deb
deb=$("$repo/packaging/build-deb.sh" "$build") || fail "packaging/build-deb.sh"
echo "$deb"

step "lintian -EvIL +pedantic"
# Tags as "<severity> <tag> <context>", without the pointer to the file.
lintian -EvIL +pedantic --color never "$deb" 2>/dev/null \
  | sed -nE 's/^([EWIPX]): tallycard[^:]*: (.*)$/\1 \2/p' | tee "$work/lintian"
grep -Ev '^[[:space:]]*(#|$)' "$repo/packaging/lintian-allowed" >"$work/allowed"
refused=0
while read -r severity tag; do
  allowed=
  if [ "$severity" = I ] || [ "$severity" = P ]; then
    while read -r entry; do
      [[ "$tag" == "$entry"* ]] && allowed=yes && break
    done <"$work/allowed"
  fi
  if [ -z "$allowed" ]; then
    echo "not allowed: $severity $tag" >&2
    refused=$((refused + 1))
  fi
done <"$work/lintian"
[ $refused -eq 0 ] || fail "$refused lintian tags outside packaging/lintian-allowed"

step "hardening-check"
dpkg-deb -x "$deb" "$work/root"
# Control-flow protection needs the C library's start files marked too;
# where they are not (Debian 12), no program can carry it, and the check
# is left out with a note.
options=()
printf 'int main(void) { return 0; }\n' >"$work/probe.c"
if ! { gcc -fcf-protection "$work/probe.c" -o "$work/probe" 2>/dev/null \
       && readelf -n "$work/probe" | grep -q 'IBT, SHSTK'; }; then
  echo "note: this toolchain's start files carry no IBT/SHSTK marking; control-flow protection not required"
  options+=(--nocfprotection)
fi
hardening-check "${options[@]}" "$work/root/usr/bin/tallycard" || fail "hardening-check"

step "package fields and files"
[ "$(dpkg-deb -f "$deb" Package)" = tallycard ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$(sed -nE 's/^project\(tallycard VERSION ([0-9.]+).*/\1/p' "$repo/CMakeLists.txt")" ] \
  || fail "package version $(dpkg-deb -f "$deb" Version) is not the project's"
# Computed from the executable's libraries: the C library at the least.
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)"
for want in usr/bin/tallycard lib/systemd/system/tallycard.service usr/share/man/man1/tallycard.1.gz \
            usr/share/doc/tallycard/copyright usr/share/doc/tallycard/changelog.gz; do
  [ -f "$work/root/$want" ] || fail "package lacks /$want"
done
grep -qx 'ExecStart=/usr/bin/tallycard -h ${TALLYCARD_HOST} -p ${TALLYCARD_PORT}' \
  "$work/root/lib/systemd/system/tallycard.service" \
  || fail "unit ExecStart: $(grep ExecStart "$work/root/lib/systemd/system/tallycard.service")"
# The build folder's name must not reach the program (abort lines name
# source files): builds in two folders must give the same bytes.
if grep -aq "$build/package" "$work/root/usr/bin/tallycard"; then
  fail "the program holds the build path $build/package"
fi
# The maintainer scripts are the ones debhelper writes, which never enable
# the service (tests/deploy/systemd_service.sh sees that it stays off).
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  grep -q 'Automatically added by dh_installsystemd' "$work/control/$script" \
    || fail "$script is not the one dh_installsystemd writes"
  if grep -En 'systemctl +(--[a-z-]+ +)*(enable|start|restart)\b' "$work/control/$script"; then
    fail "$script calls systemctl to enable or start the service"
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
[ -f /lib/systemd/system/tallycard.service ] || fail "unit not installed"
if command -v systemd-analyze >/dev/null 2>&1; then
  report=$(systemd-analyze verify /lib/systemd/system/tallycard.service 2>&1) \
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
[ ! -e /lib/systemd/system/tallycard.service ] || fail "unit left after removal"
! dpkg-query -W tallycard >/dev/null 2>&1 || fail "dpkg still knows tallycard after purging"

echo "package check passed"
