#!/usr/bin/env bash
# Runs the packaged service under a real systemd: boots systemd in a
# container of Debian 12 (an image built locally from Debian's packages),
# installs the .deb, and checks that the package leaves the service off,
# that the unit is ordered after the network and the resolver without pulling
# the network in, that the started service answers /hello and / on a
# loopback port, runs as a dynamic user, cannot write outside its private
# temporary folders, logs its start-up line to the journal, that a flood of
# warning lines is bounded in the journal and does not hide the next line,
# that ten restarts in a row leave it active, that a crash loop ends in
# failed after five recoveries while a stop ends a pending one and the
# administrator can start it again at once, and that stop ends it.
#   tests/deploy/systemd_service.sh DEB|FOLDER    (FOLDER: its one tallycard_*.deb)
# Needs root and podman with runc (installed with mmdebstrap when missing,
# by scripts/debian-image.sh). The container shares the host's network and
# only talks to 127.0.0.1. Exits 0 when everything holds, 1 on the first
# failure, 77 (skipped) when not root.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
deb=$1
[ -d "$deb" ] && deb=$(ls "$deb"/tallycard_*.deb 2>/dev/null | head -n 1)
deb=$(realpath -m "$deb")
readonly kBootSeconds=60
readonly kReadySeconds=10
readonly kHello="This is temporary here, hello"
# systemd's range for dynamic users.
readonly kDynamicUidFirst=61184 kDynamicUidLast=65519

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

[ "$(id -u)" -eq 0 ] || { echo "skipped: podman and systemd in a container need root"; exit 77; }
[ -f "$deb" ] || fail "no package at $1"

image=$("$repo/scripts/debian-image.sh" tallycard-systemd systemd systemd-sysv curl)
podman=(podman --runtime runc)
name=tallycard-systemd-test-$$
cleanup() { "${podman[@]}" rm --force --time 0 "$name" >/dev/null 2>&1 || true; }
trap cleanup EXIT

step "booting systemd in $image"
"${podman[@]}" run --detach --name "$name" --network host \
  --ulimit nofile=1024:1024 --ulimit nproc=4096:4096 --systemd=always "$image" /sbin/init >/dev/null
inside() { "${podman[@]}" exec "$name" "$@"; }
state=
for ((tick = 0; tick < kBootSeconds * 10; tick++)); do
  state=$(inside systemctl is-system-running 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.1
done
case $state in
  running) ;;
  degraded) fail "systemd is degraded: $(inside systemctl --failed --no-legend)" ;;
  *) fail "systemd did not come up within ${kBootSeconds}s (state: ${state:-none})" ;;
esac

step "dpkg -i $(basename "$deb")"
"${podman[@]}" cp "$deb" "$name:/tmp/tallycard.deb"
inside dpkg -i /tmp/tallycard.deb >/dev/null 2>&1 || fail "dpkg -i: $(inside dpkg -i /tmp/tallycard.deb 2>&1)"
# Enabling and starting are the administrator's.
[ "$(inside systemctl is-enabled tallycard.service || true)" = disabled ] \
  || fail "installing enabled the service"
[ "$(inside systemctl is-active tallycard.service || true)" = inactive ] \
  || fail "installing started the service"
after=" $(inside systemctl show --property After --value tallycard.service) "
for target in network-online.target nss-lookup.target; do
  [[ $after == *" $target "* ]] || fail "not ordered after $target: $after"
done
# Listening on the loopback needs no network: the boot must not wait for one.
wants=" $(inside systemctl show --property Wants --value tallycard.service) "
[[ $wants != *" network-online.target "* ]] || fail "the unit pulls in network-online.target"
[ "$(inside systemctl show --property Documentation --value tallycard.service)" = "\"man:tallycard(1)\"" ] \
  || fail "Documentation: $(inside systemctl show --property Documentation --value tallycard.service)"

# A port of the host's loopback that nothing answers on now (the container
# shares it); a service that loses it to another process fails, and the
# next is tried.
canConnect() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 12000))
  canConnect "$candidate" && continue
  inside sh -c "mkdir -p /etc/systemd/system/tallycard.service.d &&
    printf '[Service]\nEnvironment=TALLYCARD_PORT=$candidate\n' \
      >/etc/systemd/system/tallycard.service.d/port.conf &&
    systemctl daemon-reload"
  inside systemctl start tallycard.service || fail "systemctl start: $(inside systemctl status tallycard.service)"
  for ((tick = 0; tick < kReadySeconds * 10; tick++)); do
    [ "$(inside systemctl is-active tallycard.service || true)" = active ] || break
    if canConnect "$candidate"; then port=$candidate; break; fi
    sleep 0.1
  done
  [ -n "$port" ] && break
  inside systemctl stop tallycard.service || true
  inside journalctl -u tallycard.service -o cat --no-pager | grep -q 'address already in use' \
    || fail "the service did not start: $(inside journalctl -u tallycard.service -o cat --no-pager)"
done
[ -n "$port" ] || fail "no free loopback port after 5 attempts"
pid=$(inside systemctl show --property MainPID --value tallycard.service)
step "serving on 127.0.0.1:$port (pid $pid in the container)"

body=$(inside curl --silent --show-error --fail --max-time 5 "http://127.0.0.1:$port/hello") \
  || fail "GET /hello"
[ "$body" = "$kHello" ] || fail "/hello body: $(printf %q "$body")"
page=$(inside curl --silent --show-error --fail --max-time 5 "http://127.0.0.1:$port/") || fail "GET /"
[[ $page == '<!DOCTYPE html>'* ]] || fail "/ starts with: $(printf %q "${page:0:40}")"

step "dynamic user"
read -r uid gid < <(inside awk '/^Uid:/ {u = $2} /^Gid:/ {g = $2} END {print u, g}' "/proc/$pid/status")
[ "$uid" -ge $kDynamicUidFirst ] && [ "$uid" -le $kDynamicUidLast ] \
  || fail "uid $uid is not a dynamic user's ($kDynamicUidFirst-$kDynamicUidLast)"
inside getent passwd "$uid" >/dev/null 2>&1 && fail "uid $uid has an entry in the user database"

step "sandbox"
# Tried from inside the service's own mount namespace, entered from the
# host (the container's root may not join namespaces): as the service's
# user, only its private temporary folders (PrivateTmp=) take a file, and
# what it writes there the system does not see; as root, the
# system and home folders are read-only or hidden there too
# (ProtectSystem=strict, ProtectHome=, not just permissions).
hostPid=$("${podman[@]}" top "$name" hpid pid | awk -v pid="$pid" '$2 == pid {print $1}')
[ -n "$hostPid" ] || fail "no host pid for the service's pid $pid"
writableIn() {
  local dirs=$1; shift
  nsenter --target "$hostPid" --mount "$@" sh -c '
    for dir in '"$dirs"'; do
      if (echo probe >"$dir/tallycard-probe") 2>/dev/null; then echo "$dir"; rm -f "$dir/tallycard-probe"; fi
    done' | tr '\n' ' '
}
readonly kSystemDirs="/etc /usr /usr/bin /usr/lib /var /var/lib /var/cache /var/log /opt /srv /root /home"
writable=$(writableIn "$kSystemDirs /run /run/lock /tmp /var/tmp /dev /dev/shm /dev/mqueue" --setuid "$uid" --setgid "$gid")
[ "$writable" = "/tmp /var/tmp " ] || fail "the service's user can write to: $writable"
writable=$(writableIn "$kSystemDirs")
[ -z "$writable" ] || fail "root in the service's namespace can write to: $writable"
for dir in /tmp /var/tmp; do
  nsenter --target "$hostPid" --mount --setuid "$uid" --setgid "$gid" sh -c "echo probe >$dir/tallycard-private"
  inside test ! -e "$dir/tallycard-private" || fail "the service's $dir is the system's"
done

step "journal"
inside journalctl -u tallycard.service -o cat --no-pager | grep -Eq "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} starting server on 127\.0\.0\.1:$port\$" \
  || fail "no start-up line in the journal: $(inside journalctl -u tallycard.service -o cat --no-pager)"

journalLines() { inside journalctl -u tallycard.service -o cat --no-pager | grep -c "$1" || true; }
waitFor() {  # waitFor SECONDS COMMAND...: until COMMAND succeeds
  local seconds=$1 tick; shift
  for ((tick = 0; tick < seconds * 10; tick++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
answers() { canConnect "$1"; }

step "a flood of warning lines"
# Pipelined on one connection, as fast as the server answers; each request
# writes the semicolon warning line. The journal keeps a bounded share of
# them, and the start-up line of a restart soon after is kept.
readonly kFlood=20000
request=$'GET /hello?a=1;b=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
answered=$(timeout 60 bash -c '
  exec 3<>"/dev/tcp/127.0.0.1/$0" || exit 1
  { for ((i = 1; i < $1; i++)); do printf "%s" "$2"; done
    printf "GET /hello?a=1;b=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"; } >&3 &
  grep -ao "HTTP/1.1 200 " <&3 | wc -l' "$port" "$kFlood" "$request") || fail "the flood went unanswered"
[ "$answered" -eq $kFlood ] || fail "$answered of $kFlood flood requests answered"
sleep 2
stored=$(journalLines 'URL query contains semicolon')
echo "$stored of $kFlood warning lines stored"
[ "$stored" -gt 0 ] && [ "$stored" -lt $((kFlood / 4)) ] \
  || fail "$stored of $kFlood warning lines stored: the journal's rate limit does not bound them"
inside systemctl restart tallycard.service
waitFor $kReadySeconds answers "$port" || fail "no answer after the restart that follows the flood"
[ "$(journalLines "starting server on 127\.0\.0\.1:$port\$")" -eq 2 ] \
  || fail "the start-up line after the flood is missing: $(inside journalctl -u tallycard.service -o cat --no-pager | grep -v semicolon)"

step "ten restarts in a row"
for i in 1 2 3 4 5 6 7 8 9 10; do
  inside systemctl restart tallycard.service \
    || fail "restart $i: $(inside systemctl show --property Result --value tallycard.service)"
done
[ "$(inside systemctl is-active tallycard.service || true)" = active ] || fail "not active after ten restarts"
waitFor $kReadySeconds answers "$port" || fail "no answer after ten restarts"
pid=$(inside systemctl show --property MainPID --value tallycard.service)

step "a crash loop"
# A port that a process on the host holds: each start exits at once with
# "address already in use".
taken=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen()
time.sleep(120)' "$taken" &
holder=$!
trap 'kill $holder 2>/dev/null || true; cleanup' EXIT
waitFor 5 answers "$taken" || fail "could not take port $taken"
setPort() {
  inside sh -c "printf '[Service]\nEnvironment=TALLYCARD_PORT=$1\n' \
    >/etc/systemd/system/tallycard.service.d/port.conf && systemctl daemon-reload"
}
setPort "$taken"
starts() { journalLines "starting server on 127\.0\.0\.1:$taken\$"; }
recovering() { [ "$(inside systemctl is-active tallycard-recover.service || true)" = activating ]; }
inside systemctl restart tallycard.service
waitFor 10 recovering || fail "no recovery after the first failure"
# A stop ends the pending recovery: the service stays down.
inside systemctl stop tallycard.service
sleep 3
[ "$(starts)" -eq 1 ] || fail "a recovery started the service after it was stopped ($(starts) starts)"
[ "$(inside systemctl is-active tallycard.service || true)" != active ] || fail "active after stop"
inside systemctl reset-failed tallycard-recover.service
inside systemctl start tallycard.service
ended() {
  [ "$(inside systemctl show --property Result --value tallycard-recover.service)" = start-limit-hit ] \
    && [ "$(inside systemctl is-active tallycard.service || true)" = failed ]
}
waitFor 60 ended || fail "the crash loop did not end in failed: $(inside systemctl status --no-pager tallycard.service tallycard-recover.service)"
sleep 3
# The start that began the loop and five recoveries, then no more.
[ "$(starts)" -eq 7 ] || fail "$(($(starts) - 1)) starts in the crash loop, want 6"
[ "$(inside systemctl is-active tallycard.service || true)" = failed ] || fail "the crash loop went on"
kill $holder
wait $holder 2>/dev/null || true
setPort "$port"
inside systemctl restart tallycard.service || fail "the administrator is locked out after a crash loop"
waitFor $kReadySeconds answers "$port" || fail "no answer after the crash loop"
pid=$(inside systemctl show --property MainPID --value tallycard.service)

step "stop"
inside systemctl stop tallycard.service
[ "$(inside systemctl is-active tallycard.service || true)" = inactive ] || fail "still active after stop"
inside test ! -e "/proc/$pid" || fail "pid $pid still runs after stop"
canConnect "$port" && fail "127.0.0.1:$port still answers after stop"
[ "$(inside systemctl show --property Result --value tallycard.service)" = success ] \
  || fail "stop result: $(inside systemctl show --property Result --value tallycard.service)"

step "dpkg --purge"
inside dpkg --purge tallycard >/dev/null 2>&1 || fail "dpkg --purge"
inside test ! -e /lib/systemd/system/tallycard.service || fail "unit left after purging"
[ "$(inside systemctl show --property LoadState --value tallycard.service)" = not-found ] \
  || fail "systemd still knows the unit after purging"

echo "systemd service check passed"
