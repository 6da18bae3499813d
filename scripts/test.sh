#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test; then builds the whole tree again
# with Clang (warnings as errors), and with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the layer's, the gate's and the end-to-end tests on each of those builds. Each
# test that needs a display starts a private one of its own; the user's display and session
# bus are never used. Arguments go to every ctest run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
jobs=$(nproc)

"$root/scripts/build.sh" -DBUILD_TESTING=ON
(cd "${BUILD_DIR:-$root/build}" && ctest --output-on-failure -j"$jobs" "$@")

echo "== The layer's, the gate's and the end-to-end tests on a build by Clang"
# Less debug information on the two builds that only run tests (full -g is a quarter of their
# compile time): none for Clang, line tables for the sanitizers' reports.
BUILD_DIR=${CLANG_BUILD_DIR:-$root/build-clang} "$root/scripts/build.sh" -DBUILD_TESTING=ON \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
(cd "${CLANG_BUILD_DIR:-$root/build-clang}" &&
  ctest --output-on-failure -j"$jobs" -L 'layer|gate|e2e' "$@")

echo "== The same tests on the sanitizer build"
BUILD_DIR=${SANITIZE_BUILD_DIR:-$root/build-sanitize} \
  "$root/scripts/build.sh" -DBUILD_TESTING=ON -DTWOFORMS_SANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
export ASAN_OPTIONS=abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "${SANITIZE_BUILD_DIR:-$root/build-sanitize}" &&
  ctest --output-on-failure -j"$jobs" -L 'layer|gate|e2e' "$@")
