#!/usr/bin/env bash
# Builds twoforms and starts it on the user's display. With no display at all, serves it
# through GTK's Broadway backend, behind a gate on a 127.x.y.z of its own, and prints the
# address (with its per-launch secret) to open in a browser. Ctrl+C stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build run
build_dir=${BUILD_DIR:-$root/build}
# Tests go off only in a tree not yet configured: turned off in one that has them (test.sh's),
# they would stay behind, and ctest would run them stale.
configure=()
[ -f "$build_dir/CMakeCache.txt" ] || configure=(-DBUILD_TESTING=OFF)
BUILD_TARGET=twoforms "$root/scripts/build.sh" ${configure[@]+"${configure[@]}"}
program=$build_dir/src/twoforms

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi

# No display: GTK's Broadway backend draws the program into a web page. broadwayd sits
# behind the gate, which lets in only the browser that opens the address printed here.
BUILD_TARGET=twoforms_gate "$root/scripts/build.sh"
echo "No display found: serving twoforms to a browser instead."
exec "$root/scripts/serve-browser.sh" "$program" "$build_dir/gate/twoforms_gate"
