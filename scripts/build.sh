#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR). Arguments go to cmake's configure step;
# $BUILD_TARGET limits the build to one target. Builds with N jobs given as -j N (first),
# else $CMAKE_BUILD_PARALLEL_LEVEL, else one per core.
# Usage: build.sh [-j N] [CMAKE-ARGUMENT...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
case ${1:-} in
-j)
  [ $# -ge 2 ] || { echo "build.sh: -j needs a number of jobs" >&2 && exit 2; }
  jobs=$2 && shift 2 ;;
-j?*) jobs=${1#-j} && shift ;;
esac
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "build.sh: the number of jobs must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j"$jobs" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
