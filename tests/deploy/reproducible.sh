#!/usr/bin/env bash
# Builds the Debian package a second time, from a copy of the tree in
# another folder and at another time, and checks that it is the same, byte
# for byte, as the first: the .deb, and the unstripped program of the
# release build inside it (packaging/debian/rules).
#   tests/deploy/reproducible.sh FIRST_OUT_DIR SECOND_OUT_DIR
# FIRST_OUT_DIR holds a build by packaging/build-deb.sh; SECOND_OUT_DIR is
# built here. Exits 0 when both are the same, 1 when not.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
first=$(realpath -m "$1")
second=$(realpath -m "$2")
[ "$first" != "$second" ] || { echo "FAIL: the two folders must differ" >&2; exit 1; }
firstDeb=$(ls "$first"/tallycard_*.deb)

secondDeb=$("$repo/packaging/build-deb.sh" "$second")
program=tallycard-$(dpkg-parsechangelog -l "$repo/packaging/debian/changelog" -S Version)/obj/tallycard
failures=0
for pair in "$firstDeb $secondDeb" "$first/package/$program $second/package/$program"; do
  read -r a b <<<"$pair"
  if cmp -s "$a" "$b"; then
    echo "same: $(sha256sum "$a" | cut -c1-16)  ${a#"$first"/}"
  else
    echo "FAIL: $a and $b differ ($(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes)" >&2
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || exit 1
echo "reproducible: two builds in $first and $second"
