#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage and debhelper:
#   packaging/build-deb.sh [OUT_DIR]      (default: build)
# Copies the source tree (the files git tracks or would track, as they are
# in the working tree) to OUT_DIR/package/tallycard-<version>/, with
# packaging/debian as its debian/, builds the binary package there and
# copies it to OUT_DIR/tallycard_<version>_<arch>.deb, whose name it prints,
# with its debug symbols beside it (tallycard-dbgsym_<version>_<arch>.deb).
# A fresh copy each time: nothing of an earlier or a developer's build is
# used. Built from one commit, the package comes out the same byte for
# byte, wherever the tree lies (the changelog's date stamps its files,
# unless SOURCE_DATE_EPOCH is set).
#   packaging/build-deb.sh --tree DIR     lays the tree out in DIR/tallycard-<version>/
#                                         only, and prints that folder's name
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
treeOnly=
if [ "${1:-}" = --tree ]; then treeOnly=yes; shift; fi
out=$(realpath -m "${1:-$repo/build}")
changelog=$repo/packaging/debian/changelog
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
upstream=${version%-*}
stage=$out/package
[ -n "$treeOnly" ] && stage=$out
source=$stage/tallycard-$upstream

if [ -n "$treeOnly" ]; then rm -rf "$source"; else rm -rf "$stage"; fi
mkdir -p "$source"
if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Files deleted in the working tree but not yet in git are left out.
  git -C "$repo" ls-files -z --cached --others --exclude-standard \
    | (cd "$repo" && while IFS= read -r -d '' file; do
         [ -e "$file" ] && printf '%s\0' "$file"
       done) \
    | tar -C "$repo" --null -T - -cf - | tar -C "$source" -xf -
else
  tar -C "$repo" --exclude='./build*' --exclude=node_modules -cf - . | tar -C "$source" -xf -
fi
rm -rf "$source/debian"
cp -R "$repo/packaging/debian" "$source/debian"
if [ -n "$treeOnly" ]; then
  echo "$source"
  exit 0
fi

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=tallycard_${version}_${arch}.deb
(cd "$source" && dpkg-buildpackage -b -us -uc -jauto) >"$stage/build.log" 2>&1 || {
  tail -n 60 "$stage/build.log" >&2
  echo "dpkg-buildpackage failed; the whole log is in $stage/build.log" >&2
  exit 1
}
# The committed profile must fit the source it optimises (cmake/pgo.cmake):
# GCC says where it does not, and such a package would be slower than
# `make run`'s program.
if grep -E "does not match its profile data|source locations for function .* have changed" \
     "$stage/build.log" >"$stage/stale-profile.log"; then
  head -n 5 "$stage/stale-profile.log" >&2
  echo "packaging/pgo no longer fits the source ($(wc -l <"$stage/stale-profile.log") functions):" \
       "run \`make profile\` and commit packaging/pgo" >&2
  exit 1
fi
cp "$stage/$deb" "$out/$deb"
# The debug symbols beside it, to symbolise a trace of the packaged program.
cp "$stage/tallycard-dbgsym_${version}_${arch}.deb" "$out/"
echo "$out/$deb"
