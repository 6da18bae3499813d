#!/bin/bash
# Serves twoforms through GTK's Broadway backend on 127.0.0.1 and drives it from headless
# chromium. broadwayd, the program and the browser all end with this script.
# Usage: browser-test.sh PROGRAM NODE_DIR SCREENSHOT_DIR
#   NODE_DIR holds drive.mjs and its node_modules (npm ci done beforehand).
set -u
# shellcheck source=../lib/processes.sh
source "$(dirname "$0")/../lib/processes.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 PROGRAM NODE_DIR SCREENSHOT_DIR" >&2
  exit 2
fi
program=$1 node_dir=$2 shot_dir=$3

for tool in broadwayd node /usr/bin/chromium; do
  command -v "$tool" >/dev/null 2>&1 || { echo "browser-test: '$tool' not found" >&2; exit 2; }
done
[ -d "$node_dir/node_modules/playwright-core" ] ||
  { echo "browser-test: no playwright-core in $node_dir (npm ci)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-browser.XXXXXX") || exit 2
pgroups=()

cleanup() {
  trap - EXIT INT TERM HUP
  stop_all_groups
  wait 2>/dev/null
  rm -rf "$tmp"
}
run_at_exit cleanup

show_logs() {
  for f in "$tmp"/*.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 20 "$f" >&2; }
  done
}

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A private session: nothing from the developer's display, settings or runtime dir.
unset DISPLAY WAYLAND_DISPLAY GTK_THEME GDK_SCALE GDK_DPI_SCALE GTK_MODULES GTK_DEBUG \
  GDK_DEBUG XAUTHORITY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS \
  XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/gtk-3.0" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# A steady text cursor, so the only change typing can make to the dialog is the text.
printf '[Settings]\ngtk-cursor-blink=false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"

# The Unix socket lives in the private runtime dir, so any display number is free;
# the TCP port is not: try free-looking ports until broadwayd holds one.
display=:1 port= server=
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 20000))
  port_answers "$candidate" && continue
  setsid broadwayd --address 127.0.0.1 --port "$candidate" "$display" \
    </dev/null >"$tmp/broadwayd.log" 2>&1 &
  server=$!
  up() { kill -0 "$server" 2>/dev/null || return 2; port_answers "$candidate"; }
  if poll_until 10 up && kill -0 "$server" 2>/dev/null; then
    pgroups+=("$server")
    port=$candidate
    break
  fi
  wait "$server" 2>/dev/null
done
[ -n "$port" ] || { show_logs; echo "browser-test: broadwayd did not start" >&2; exit 2; }

# Listening sockets on the port, as hex address:port (IPv4 loopback is 0100007F).
hexport=$(printf '%04X' "$port")
listeners=$(awk -v p=":$hexport" '$4 == "0A" && substr($2, length($2) - 4) == p { print $2 }' \
  /proc/net/tcp /proc/net/tcp6)
if [ "$listeners" != "0100007F:$hexport" ]; then
  echo "FAIL: broadwayd must listen on 127.0.0.1 only; listeners: $listeners" >&2
  exit 1
fi

GDK_BACKEND=broadway BROADWAY_DISPLAY=$display setsid "$program" \
  </dev/null >"$tmp/twoforms.log" 2>&1 &
pgroups+=("$!")

url="http://127.0.0.1:$port/"
echo "twoforms served at $url"
setsid node "$node_dir/drive.mjs" "$url" "$shot_dir" "$tmp/chromium-profile" </dev/null &
driver=$!
pgroups+=("$driver")
wait "$driver"
status=$?
[ "$status" -eq 0 ] || show_logs
exit "$status"
