#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test; then builds the whole tree again
# with Clang (warnings as errors), and with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the layer's, the gate's and the end-to-end tests on each of those builds (and a
# short run of the gate's fuzz targets on the first); a failing
# test stops none of them, and the status says whether any failed. Each test that needs a
# display starts a private one of its own; the user's display and session bus are never
# used. Arguments go to every ctest run, but for -j N (or --parallel N), which sets the number
# of jobs of the builds and of ctest alike; without it, $CMAKE_BUILD_PARALLEL_LEVEL sets the
# builds' and $CTEST_PARALLEL_LEVEL ctest's, each one per core by default. Each part's time is
# printed as it ends.
# Usage: test.sh [-j N] [CTEST-ARGUMENT...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
# took WHAT: how long the part that just ended took.
took() {
  echo "== $1: $((SECONDS - start)) s"
  start=$SECONDS
}
jobs_arg=
ctest_args=()
while [ $# -gt 0 ]; do
  case $1 in
  -j | --parallel)
    [ $# -ge 2 ] || { echo "test.sh: $1 needs a number of jobs" >&2 && exit 2; }
    jobs_arg=$2 && shift 2 ;;
  -j?*) jobs_arg=${1#-j} && shift ;;
  --parallel=*) jobs_arg=${1#--parallel=} && shift ;;
  *) ctest_args+=("$1") && shift ;;
  esac
done
build_jobs=${jobs_arg:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
ctest_jobs=${jobs_arg:-${CTEST_PARALLEL_LEVEL:-$(nproc)}}
for n in "$build_jobs" "$ctest_jobs"; do
  if ! [[ $n =~ ^[1-9][0-9]*$ ]]; then
    echo "test.sh: the number of jobs must be a positive whole number, not '$n'" >&2
    exit 2
  fi
done
# build.sh reads it.
export CMAKE_BUILD_PARALLEL_LEVEL=$build_jobs
set -- ${ctest_args[@]+"${ctest_args[@]}"}

"$root/scripts/install-deps.sh" test
took "Installing what was missing"

"$root/scripts/build.sh" -DBUILD_TESTING=ON
took "The build by g++"
# A failing test stops no later build: the Clang and sanitizer builds still run and report.
failed=()
(cd "${BUILD_DIR:-$root/build}" && ctest --output-on-failure -j"$ctest_jobs" "$@") || failed+=(g++)
took "Every test on it"

echo "== The layer's, the gate's and the end-to-end tests on a build by Clang"
# Less debug information on the two builds that only run tests (full -g is a quarter of their
# compile time): none for Clang, line tables for the sanitizers' reports.
# It also builds the gate's fuzz targets, and runs each for 20 s (-L fuzz).
BUILD_DIR=${CLANG_BUILD_DIR:-$root/build-clang} "$root/scripts/build.sh" -DBUILD_TESTING=ON \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DTWOFORMS_FUZZ=ON
took "The build by Clang"
(cd "${CLANG_BUILD_DIR:-$root/build-clang}" &&
  ctest --output-on-failure -j"$ctest_jobs" -L 'layer|gate|e2e|fuzz' "$@") || failed+=(Clang)
took "Its tests"

echo "== The same tests on the sanitizer build"
BUILD_DIR=${SANITIZE_BUILD_DIR:-$root/build-sanitize} \
  "$root/scripts/build.sh" -DBUILD_TESTING=ON -DTWOFORMS_SANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
took "The sanitizer build"
export ASAN_OPTIONS=abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "${SANITIZE_BUILD_DIR:-$root/build-sanitize}" &&
  ctest --output-on-failure -j"$ctest_jobs" -L 'layer|gate|e2e' "$@") || failed+=(sanitizer)
took "Its tests"
if [ ${#failed[@]} -gt 0 ]; then
  echo "== Tests failed on the build by: ${failed[*]}" >&2
  exit 1
fi
