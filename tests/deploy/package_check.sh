#!/usr/bin/env bash
# Builds the Debian package (packaging/build-deb.sh) and tests it where a
# Debian packager would:
#  - lintian -EvIL +pedantic, failing on any tag of any severity that the
#    package's own overrides (debian/tallycard.lintian-overrides) do not
#    name, an override that no longer matches included;
#  - hardening-check, its fields and files, no build path in the program;
#  - autopkgtest (debian/tests/control) in a Debian 12 container booted
#    with systemd: the installed program serves, the installed unit starts
#    in its sandbox and stops;
#  - piuparts in a Debian 12 chroot: install and purge, and an upgrade from
#    the previous build (the package of the commit before the last change to
#    the packaging, as an older version) followed by a purge;
#  - reprotest: a second build that varies the path, the time, the umask,
#    the locale, the time zone, home, PATH, the environment and the order of
#    directory entries, and a third as another user, each the same bytes.
# Nothing is installed on this machine's own package database.
#   tests/deploy/package_check.sh [BUILD_DIR]    (default: build)
# Needs root (containers, chroots, a second user); without it, or without a
# tool, it fails: a package check never passes unrun. Exits 0 when
# everything holds, 1 on the first failure. About 4 minutes.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$repo/build}")
readonly kTestSeconds=900
# Builds as another user run as this one (reprotest's user variation).
readonly kOtherUser=tallycard-reprotest

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root: containers, chroots and a build as another user"
for tool in lintian hardening-check dpkg-buildpackage dh dpkg-scanpackages autopkgtest piuparts reprotest \
            podman mmdebstrap faketime disorderfs sudo; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/deps.sh package installs it"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# podman's default runtime fails on this kernel's cgroup layout.
printf '[engine]\nruntime = "runc"\n' >"$work/containers.conf"
export CONTAINERS_CONF=$work/containers.conf

step "building the package in $build"
rm -f "$build"/tallycard_*.deb "$build"/tallycard-dbgsym_*.deb
deb=$("$repo/packaging/build-deb.sh" "$build") || fail "packaging/build-deb.sh"
echo "$deb"
version=$(dpkg-deb -f "$deb" Version)
[ -f "$build/tallycard-dbgsym_${version}_$(dpkg-deb -f "$deb" Architecture).deb" ] \
  || fail "no debug symbols package beside $deb"

step "lintian -EvIL +pedantic"
lintian -EvIL +pedantic --fail-on error,warning,info,pedantic --color never "$deb" 2>&1 \
  | grep -v '^N: ' || true
lintian -EvIL +pedantic --fail-on error,warning,info,pedantic --color never "$deb" >/dev/null 2>&1 \
  || fail "lintian tags that debian/tallycard.lintian-overrides does not name"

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
for want in usr/bin/tallycard lib/systemd/system/tallycard.service lib/systemd/system/tallycard-recover.service \
            usr/share/man/man1/tallycard.1.gz usr/share/doc/tallycard/copyright \
            usr/share/doc/tallycard/changelog.gz usr/share/lintian/overrides/tallycard; do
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

step "autopkgtest in a Debian 12 container"
image=$("$repo/scripts/debian-image.sh" tallycard-systemd systemd systemd-sysv curl)
# The test source is the packaging alone: autopkgtest reads debian/tests.
mkdir -p "$work/source"
cp -R "$repo/packaging/debian" "$work/source/debian"
# Exit 2 is "some test skipped", and counts as a failure here.
timeout $kTestSeconds autopkgtest --apt-upgrade --output-dir "$work/autopkgtest" "$deb" "$work/source" \
  -- podman --init "$image" -- --network host --ulimit nofile=1024:1024 --ulimit nproc=4096:4096 \
     --systemd=always >"$work/autopkgtest.log" 2>&1 \
  || { status=$?; tail -n 40 "$work/autopkgtest.log" >&2; fail "autopkgtest (exit $status)"; }
sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log"

step "piuparts: install, upgrade from the previous build, purge"
# A minimal Debian 12 kept between runs: making it takes half a minute.
base=$build/package-check/bookworm-minbase.tgz
if [ ! -s "$base" ]; then
  mkdir -p "$(dirname "$base")"
  # mmdebstrap takes the format from the name's ending.
  mmdebstrap --quiet --variant=minbase bookworm "${base%.tgz}.part.tgz" && mv "${base%.tgz}.part.tgz" "$base" \
    || fail "mmdebstrap could not make the piuparts base"
fi
# The previous build: the package of the commit before the last one that
# changed the packaging, built by that commit's own scripts, and given a
# version below this one where it has the same.
changed=$(git -C "$repo" log -n 1 --format=%H -- packaging cmake/packaging.cmake 2>/dev/null || true)
previous=$(git -C "$repo" rev-parse --verify --quiet "${changed:-none}^" || true)
[ -n "$previous" ] || fail "no previous commit to build the previous package from (a shallow clone?)"
mkdir -p "$work/previous"
git -C "$repo" archive "$previous" | tar -C "$work/previous" -xf -
# Its committed profile may not fit its own source (the profile is written
# anew in a commit after the one that changed the source), and the upgrade
# needs no optimised program: it is built without a profile.
sed -i 's|-DTALLYCARD_PGO_PROFILE=$(CURDIR)/packaging/pgo|-DTALLYCARD_PGO=OFF|' \
  "$work/previous/packaging/debian/rules"
previousChangelog=$work/previous/packaging/debian/changelog
previousVersion=$(dpkg-parsechangelog -l "$previousChangelog" -S Version)
if dpkg --compare-versions "$previousVersion" ge "$version"; then
  sed -i "1s/($previousVersion)/($version~previous)/" "$previousChangelog"
  previousVersion=$version~previous
fi
previousDeb=$("$work/previous/packaging/build-deb.sh" "$work/previous-out") \
  || fail "the previous build ($previous) does not build"
echo "previous: $previousVersion from $(git -C "$repo" log -n 1 --format='%h %s' "$previous")"
mkdir -p "$work/repo"
cp "$previousDeb" "$work/repo/"
(cd "$work/repo" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)
timeout $kTestSeconds piuparts --basetgz "$base" --distribution bookworm --bindmount "$work/repo" \
  --extra-repo "deb [trusted=yes] file://$work/repo ./" --logfile "$work/piuparts.log" "$deb" \
  >/dev/null 2>&1 || { grep -E 'ERROR|FAIL' "$work/piuparts.log" | tail -n 20 >&2; fail "piuparts"; }
grep -q "Unpacking tallycard ($version) over ($previousVersion)" "$work/piuparts.log" \
  || fail "piuparts did not upgrade from $previousVersion"
grep -E 'INFO: PASS' "$work/piuparts.log" | sed 's/^[^ ]* //'

step "reprotest"
mkdir -p "$work/reprotest"
"$repo/packaging/build-deb.sh" --tree "$work/reprotest" >/dev/null
id "$kOtherUser" >/dev/null 2>&1 \
  || useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$kOtherUser"
# reprotest 0.7.23 calls "sudo -h localhost ...", which Debian 12's sudo
# refuses outside -l; the host named is this one anyway.
mkdir -p "$work/bin"
cat >"$work/bin/sudo" <<'SUDO'
#!/bin/sh
if [ "$1" = -h ] && [ "$2" = localhost ]; then shift 2; fi
exec /usr/bin/sudo "$@"
SUDO
chmod +x "$work/bin/sudo"
# The user's build runs in a second experiment: disorderfs, which shuffles
# the directory entries, needs /dev/fuse, which only root may open here.
readonly kVaried=build_path,time,umask,locales,home,exec_path,timezone,environment
for variations in "+${kVaried//,/,+},+fileordering" \
                  "+${kVaried//,/,+},+user_group,user_group.available+=$kOtherUser:$kOtherUser"; do
  store=$work/reprotest-$(date +%s%N)
  (cd "$work/reprotest" && PATH=$work/bin:$PATH timeout $kTestSeconds reprotest --min-cpus 8 \
     --variations="-all,$variations" \
     --store-dir="$store" -c "cd tallycard-$version && dpkg-buildpackage -b -us -uc -j8 >/dev/null" \
     . '*.deb' -- null) >"$work/reprotest.log" 2>&1 \
    || { grep -v 'perl: \|^\s' "$work/reprotest.log" | tail -n 30 >&2; fail "reprotest varying $variations"; }
  grep -q '^Reproduction successful' "$work/reprotest.log" || fail "reprotest: $(tail -n 5 "$work/reprotest.log")"
  echo "reprotest: the same bytes varying ${variations%%,user_group.available*}"
done

echo "package check passed"
