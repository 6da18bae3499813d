#!/usr/bin/env bash
# Builds twoforms and starts it on the user's display. With no display at all, serves it
# through GTK's Broadway backend on 127.0.0.1 and prints the address to open in a browser.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build run
BUILD_TARGET=twoforms "$root/scripts/build.sh" -DBUILD_TESTING=OFF
program=${BUILD_DIR:-$root/build}/src/twoforms

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
fi

# Broadway display :N listens on port 8080 + N; take the first free one.
for display in $(seq 1 50); do
  port=$((8080 + display))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
  broadwayd --address 127.0.0.1 --port "$port" ":$display" >/dev/null 2>&1 &
  server=$!
  trap 'kill "$server" 2>/dev/null' EXIT
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$server" 2>/dev/null || continue
  echo "No display found: twoforms is served at http://127.0.0.1:$port/ (open it in a browser)."
  GDK_BACKEND=broadway BROADWAY_DISPLAY=":$display" "$program"
  exit $?
done
echo "run: no free Broadway display between :1 and :50" >&2
exit 1
