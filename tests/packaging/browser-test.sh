#!/bin/bash
# Serves twoforms in a browser the way run.sh does (broadwayd behind the gate) and drives it
# from headless chromium: first pages on another port attack the owner's open tab (see
# attacks.mjs), then a fresh browser goes the whole path and tries a WebSocket from another
# origin; on a second launch, the owner comes in by links on other pages and after losing
# the cookie, and each slip in opening the address gets the page that says what to do
# (entry.mjs). broadwayd, the gate, the program and the browser all end with this script.
# Usage: browser-test.sh PROGRAM GATE SERVE_SCRIPT NODE_DIR SCREENSHOT_DIR
#   NODE_DIR holds drive.mjs, attacks.mjs, entry.mjs and their node_modules (npm ci done beforehand).
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 5 ]; then
  echo "usage: $0 PROGRAM GATE SERVE_SCRIPT NODE_DIR SCREENSHOT_DIR" >&2
  exit 2
fi
program=$1 gate=$2 serve=$3 node_dir=$4 shot_dir=$5

need_tools browser-test broadwayd node /usr/bin/chromium
[ -d "$node_dir/node_modules/playwright-core" ] ||
  { echo "browser-test: no playwright-core in $node_dir (npm ci)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-browser.XXXXXX") || exit 2
pgroups=()

run_at_exit stop_groups_and_remove_tmp

show_logs() {
  for f in "$tmp"/*.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 20 "$f" >&2; }
  done
}

# A private session: nothing from the developer's display, settings or runtime dir.
unset DISPLAY WAYLAND_DISPLAY GTK_THEME GDK_SCALE GDK_DPI_SCALE GTK_MODULES GTK_DEBUG \
  GDK_DEBUG XAUTHORITY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS \
  XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/gtk-3.0" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# A steady text cursor, so the only change typing can make to the dialog is the text; and no
# transitions, so each picture is the same every run (scripts/screenshots.sh copies them).
printf '[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n' \
  >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"

# launch NAME: serves a fresh program, its output in $tmp/NAME.out and .log; sets $url, and
# $serve_group, the group it leads.
launch() {
  setsid "$serve" "$program" "$gate" </dev/null >"$tmp/$1.out" 2>"$tmp/$1.log" &
  serve_group=$!
  pgroups+=("$serve_group")
  if ! url=$(printed_address "$tmp/$1.out"); then
    show_logs
    echo "browser-test: no address printed" >&2
    exit 1
  fi
  echo "twoforms served at ${url%%\?*}"
}
launch serve

# run_node SCRIPT ARGS...: runs a driver in a group of its own, so that its browser ends
# with this script; returns its status.
run_node() {
  setsid node "$node_dir/$1" "${@:2}" </dev/null &
  local driver=$!
  pgroups+=("$driver")
  wait "$driver"
}

# The gate with the descriptor limit of a common login, which the attacks' flood exceeds.
gate_pid=$(pgrep -s "$serve_group" -f "^$gate ")
prlimit --pid "$gate_pid" --nofile=1024:1024
run_node attacks.mjs "$url" "$tmp/attacker-profile" "$(cd "$(dirname "$0")" && pwd)/gate/abuse.py" "$gate_pid"
attacks=$?
run_node drive.mjs "$url" "$shot_dir" "$tmp/chromium-profile"
status=$?
[ "$attacks" -eq 0 ] || status=1
if [ "$status" -eq 0 ]; then
  # The other origin's socket came with a valid cookie and was refused for its origin.
  if ! grep -q "refused GET /socket: Origin is not this gate's" "$tmp/serve.log"; then
    echo "FAIL: the gate did not refuse the other origin's WebSocket for its origin" >&2
    status=1
  fi
fi
first_url=$url

# A fresh launch, its Form1 first, for the ways in through other pages.
stop_group "$serve_group"
launch entry
run_node entry.mjs "$url" "$tmp/entry-profile" "$shot_dir" "$first_url" || status=1
for log in "$tmp/serve.log" "$tmp/entry.log"; do
  for address in "$first_url" "$url"; do
    if grep -qF "${address##*=}" "$log"; then
      echo "FAIL: the token appears in the log" >&2
      status=1
    fi
  done
done
[ "$status" -eq 0 ] || show_logs
exit "$status"
