#!/usr/bin/env bash
# Builds deploy/Containerfile for real and runs the image as it would run in
# production: as its unprivileged user, with a read-only root file system,
# on the host network (loopback only). The base images are built here from
# Debian's packages, since no registry is reachable.
#   image_test.sh SOURCE_DIR TALLYCARD_BINARY
# Passes when the image builds, holds no shell and no package manager, carries
# the source, revision and creation labels of its commit and a health check
# whose probe answers for the server (and fails where nothing serves), a
# debug file, built apart, with the program's build ID and line tables, serves
# /hello, the page and a font with the same bytes as the binary built on the
# host, runs as user 65532, and a stop ends it at once (SIGTERM as PID 1).
# Exits 77 (skipped) when not root or when podman cannot run a container.
# Takes about 100 s on a machine without the base images (they stay for the
# next run), then about 40 s: the profile-guided build runs every time, as
# layers are not kept (each change of the sources would leave one of 600 MB),
# and the test image is removed at the end.
set -euo pipefail

src=$(cd "$1" && pwd)
host_binary=$2
tag=localhost/tallycard-image-test
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root (podman, mmdebstrap)"
if ! command -v curl >/dev/null; then
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq curl >/dev/null; } || skip "curl missing"
fi
# The runc runtime and fixed limits: the default runtime fails on this
# kernel's cgroup layout, and runc fails to set unlimited rlimits.
podman=(podman --runtime runc)
limits=(--ulimit nofile=1024:1024 --ulimit nproc=4096:4096)

build_image=$("$src/scripts/debian-image.sh" tallycard-build g++ cmake ninja-build media-types) \
  || skip "no Debian base image could be built (mmdebstrap or podman missing)"
runtime_image=$("$src/scripts/debian-image.sh" --bare tallycard-runtime libc6) \
  || skip "no Debian base image could be built (mmdebstrap or podman missing)"
"${podman[@]}" run --rm --network host "${limits[@]}" "$build_image" true \
  || skip "podman cannot run a container here"

work=$(mktemp -d)
container=
host_pid=
cleanup() {
  [ -n "$container" ] && "${podman[@]}" rm -f "$container" >/dev/null 2>&1
  "${podman[@]}" rmi -f "$tag" >/dev/null 2>&1 || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The labels the README's build command sets: the commit and its time.
revision=$(git -C "$src" rev-parse HEAD 2>/dev/null || echo unknown)
epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
source_url=https://git.example.org/tallycard
started=$SECONDS
"${podman[@]}" rmi -f "$tag" >/dev/null 2>&1 || true
"${podman[@]}" build --format docker --layers=false --network host "${limits[@]}" \
  -f "$src/deploy/Containerfile" \
  --build-arg "BUILD_IMAGE=$build_image" --build-arg "RUNTIME_IMAGE=$runtime_image" \
  --build-arg "SOURCE=$source_url" --build-arg "REVISION=$revision" --build-arg "CREATED=$created" \
  --timestamp "$epoch" -t "$tag" "$src" >"$work/build.log" 2>&1 \
  || { tail -40 "$work/build.log" >&2; fail "the image does not build"; }
echo "built $tag in $((SECONDS - started)) s"

size=$("${podman[@]}" image inspect --format '{{.Size}}' "$tag")
echo "image size: $size bytes ($((size / 1024)) KiB)"
label() { "${podman[@]}" image inspect --format "{{index .Config.Labels \"org.opencontainers.image.$1\"}}" "$tag"; }
for pair in "source $source_url" "revision $revision" "created $created" \
            "version $(sed -nE 's/^project\(tallycard VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")"; do
  read -r name want <<<"$pair"
  [ "$(label "$name")" = "$want" ] || fail "label $name is '$(label "$name")', want '$want'"
done
# The image's date is the commit's too, not the clock's.
[ "$("${podman[@]}" image inspect --format '{{.Created.Unix}}' "$tag")" = "$epoch" ] \
  || fail "the image is dated $("${podman[@]}" image inspect --format '{{.Created}}' "$tag"), not $created"
health=$("${podman[@]}" image inspect --format '{{json .Config.Healthcheck.Test}}' "$tag")
[ "$health" = '["CMD","/tallycard-probe"]' ] || fail "health check: $health"
user=$("${podman[@]}" image inspect --format '{{.Config.User}}' "$tag")
[ "$user" = 65532:65532 ] || fail "image user is '$user', want 65532:65532"

# No shell and no package manager anywhere in the final file system.
"${podman[@]}" create --no-healthcheck --name "tallycard-image-test-$$" "$tag" >/dev/null
"${podman[@]}" export "tallycard-image-test-$$" >"$work/rootfs.tar"
tar -tf "$work/rootfs.tar" >"$work/files"
"${podman[@]}" rm "tallycard-image-test-$$" >/dev/null
[ -s "$work/files" ] || fail "the image's file system lists empty"
forbidden='^(\./)?(usr/)?(local/)?s?bin/(sh|bash|dash|ash|busybox|apt|apt-get|dpkg|rpm|apk|microdnf|yum)$'
if grep -E "$forbidden" "$work/files"; then fail "the image holds a shell or a package manager"; fi
grep -qx 'tallycard' "$work/files" || fail "the image has no /tallycard"

# The debug file, a build output of the same source: it must belong to the
# image's program (the same build ID) and hold the line tables.
"${podman[@]}" build --layers=false --network host "${limits[@]}" -f "$src/deploy/Containerfile" \
  --build-arg "BUILD_IMAGE=$build_image" --build-arg "RUNTIME_IMAGE=$runtime_image" \
  --target debug -o "type=local,dest=$work/debug" "$src" >"$work/debug.log" 2>&1 \
  || { tail -40 "$work/debug.log" >&2; fail "the debug file does not build"; }
tar -xOf "$work/rootfs.tar" tallycard >"$work/tallycard"
build_id() { readelf -n "$1" 2>/dev/null | awk '/Build ID/ {print $3}'; }
[ -n "$(build_id "$work/tallycard")" ] && [ "$(build_id "$work/tallycard")" = "$(build_id "$work/debug/tallycard.debug")" ] \
  || fail "the debug file's build ID $(build_id "$work/debug/tallycard.debug") is not the program's $(build_id "$work/tallycard")"
readelf -S "$work/debug/tallycard.debug" | grep -q '\.debug_line' || fail "the debug file has no line tables"
readelf -p .gnu_debuglink "$work/tallycard" 2>/dev/null | grep -q 'tallycard\.debug' \
  || fail "the image's program does not name its debug file"
echo "debug file: build ID $(build_id "$work/tallycard"), $(wc -c <"$work/debug/tallycard.debug") bytes"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
host_port=$(free_port)

# The image's entry point listens on all addresses at 8080; later flags win,
# so loopback and a free port are appended.
# No systemd here to time the health check: the test runs its probe itself.
container=$("${podman[@]}" run -d --no-healthcheck --network host "${limits[@]}" --read-only --cap-drop ALL \
  "$tag" -h 127.0.0.1 -p "$port")
"$host_binary" -h 127.0.0.1 -p "$host_port" 2>/dev/null &
host_pid=$!

ready() { curl -fsS -o /dev/null "http://127.0.0.1:$1/hello"; }
for _ in $(seq 100); do ready "$port" && ready "$host_port" && break; sleep 0.1; done
ready "$port" || { "${podman[@]}" logs "$container" >&2; fail "the container does not answer"; }

# The health check's probe, run in the container as the check would, asks
# the server on its port; on a port where nothing serves it fails.
"${podman[@]}" exec "$container" /tallycard-probe "$port" || fail "the probe finds the server unhealthy"
if "${podman[@]}" exec "$container" /tallycard-probe "$(free_port)" 2>/dev/null; then
  fail "the probe passes where nothing serves"
fi

pid=$("${podman[@]}" inspect --format '{{.State.Pid}}' "$container")
uid=$(awk '/^Uid:/ {print $2}' "/proc/$pid/status")
[ "$uid" = 65532 ] || fail "the server runs as uid $uid, want 65532"

font=/static/public/fonts/static/HankenGrotesk-Bold.ttf
for path in /hello / "$font"; do
  curl -fsS -D "$work/headers" -o "$work/container.body" "http://127.0.0.1:$port$path" \
    || fail "GET $path from the container"
  curl -fsS -o "$work/host.body" "http://127.0.0.1:$host_port$path" || fail "GET $path from the host"
  cmp -s "$work/container.body" "$work/host.body" || fail "GET $path differs from the host binary's answer"
  type=$(tr -d '\r' <"$work/headers" | awk -F': ' 'tolower($1) == "content-type" {print $2}')
  echo "GET $path: $(wc -c <"$work/container.body") bytes, $type"
done
cmp -s "$work/container.body" "$src/public/fonts/static/HankenGrotesk-Bold.ttf" \
  || fail "the font differs from public/fonts"
[ "$type" = font/ttf ] || fail "the font is served as '$type', want font/ttf (the image's MIME table)"

# PID 1 ignores a signal left at its default action: the server's own
# handler is what makes a stop end it at once instead of after the time-out.
started=$(date +%s%N)
"${podman[@]}" stop --time 10 "$container" >/dev/null
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
status=$("${podman[@]}" inspect --format '{{.State.ExitCode}}' "$container")
echo "stopped in $elapsed_ms ms, exit status $status"
[ "$status" = 143 ] || fail "the server did not end on SIGTERM (exit status $status, 137 is SIGKILL)"
[ "$elapsed_ms" -lt 5000 ] || fail "stopping took $elapsed_ms ms"
echo "image test passed"
