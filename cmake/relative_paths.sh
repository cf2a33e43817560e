#!/bin/sh
# The compiler launcher of builds that share a committed profile
# (cmake/pgo.cmake): runs the compiler with the source tree's paths written
# relative to the build folder. GCC names a function in the profile by its
# source file's path as the compiler was given it, so with absolute paths
# a profile fits only a tree at the same place; relative, it fits any tree
# built in <tree>/obj.
#   relative_paths.sh SOURCE_ROOT COMPILER ARG...
root=$1
shift
relative=$(realpath --relative-to=. "$root") || exit 1
compiler=$1
shift
for arg in "$@"; do
  case $arg in
    "$root"/*) arg=$relative/${arg#"$root"/} ;;
    -I"$root"/*) arg=-I$relative/${arg#-I"$root"/} ;;
  esac
  set -- "$@" "$arg"
  shift
done
exec "$compiler" "$@"
