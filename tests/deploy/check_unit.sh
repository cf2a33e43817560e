#!/usr/bin/env bash
# Checks the systemd units as systemd reads them (the service and the unit
# that recovers it after a failure, beside the template): no unknown or
# malformed directive, and exposure scores that stay low, so that dropping a
# sandboxing line shows.
#   tests/deploy/check_unit.sh UNIT_TEMPLATE EXECUTABLE
# Exits 0 when both hold, 1 when not, 77 (skipped) without systemd-analyze.
set -euo pipefail

template=$1
executable=$2
# In tenths: 15 is an exposure of 1.5 on systemd's scale of 0 to 10.
readonly kMaxExposure=15

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "skipped: systemd-analyze is not installed (package systemd)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unit=$work/tallycard.service
sed "s|@TALLYCARD_EXEC@|$executable|" "$template" >"$unit"
recover=$work/tallycard-recover.service
cp "$(dirname "$template")/tallycard-recover.service" "$recover"

# verify also looks the Documentation= pages up with man: the manual page
# beside the unit is where the package installs it.
mkdir -p "$work/man/man1"
cp "$(dirname "$template")/tallycard.1" "$work/man/man1/"
# verify reports unknown keys on stderr but still exits 0: any output fails.
if ! report=$(MANPATH=$work/man systemd-analyze verify "$unit" "$recover" 2>&1) || [ -n "$report" ]; then
  echo "FAIL: systemd-analyze verify:"
  echo "$report"
  exit 1
fi

for checked in "$unit" "$recover"; do
  if ! systemd-analyze security --offline=true --threshold=$kMaxExposure "$checked" >"$work/security" 2>&1; then
    echo "FAIL: $(basename "$checked"): exposure above $kMaxExposure tenths:"
    grep -E '^(✗|→)' "$work/security" || cat "$work/security"
    exit 1
  fi
  echo "$(basename "$checked"): $(tail -n 1 "$work/security")"
done
echo "unit ok"
