#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test. Each test that needs a display
# starts a private one of its own; the user's display and session bus are never used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh" -DBUILD_TESTING=ON
cd "${BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)" "$@"
