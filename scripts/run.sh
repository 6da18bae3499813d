#!/usr/bin/env bash
# Builds twoforms and starts it on the user's display. With no display at all, serves it
# through GTK's Broadway backend, behind a gate on 127.0.0.1, and prints the address (with
# its per-launch secret) to open in a browser. Ctrl+C stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build run
BUILD_TARGET=twoforms "$root/scripts/build.sh" -DBUILD_TESTING=OFF
program=${BUILD_DIR:-$root/build}/src/twoforms

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi

# No display: GTK's Broadway backend draws the program into a web page. broadwayd sits
# behind the gate, which lets in only the browser that opens the address printed here.
BUILD_TARGET=twoforms_gate "$root/scripts/build.sh" -DBUILD_TESTING=OFF
echo "No display found: serving twoforms to a browser instead."
exec "$root/scripts/serve-browser.sh" "$program" "${BUILD_DIR:-$root/build}/gate/twoforms_gate"
