#!/usr/bin/env bash
# Runs the packaged service under a real systemd: boots systemd in a
# container of Debian 12 (an image built locally from Debian's packages),
# installs the .deb, and checks that the package leaves the service off,
# that the unit is ordered after the network and the resolver, that the
# started service answers /hello and / on a loopback port, runs as a
# dynamic user, cannot write outside its private temporary folders, logs its
# start-up line to the journal, and that stop ends it.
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
