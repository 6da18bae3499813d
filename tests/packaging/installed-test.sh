#!/bin/bash
# The built .deb on a machine: installs it with apt-get, starts /usr/bin/twoforms on a private
# Xvfb and waits for Form1 at its size; starts /usr/bin/twoforms-browser and drives the program
# it serves from headless chromium, then stops it as Ctrl+C would; removes the package and
# checks that its files went. Installs and removes for real: install-test.sh runs it in a
# throwaway root only (throwaway-root.sh).
# Usage: installed-test.sh DEB SCRATCH NODE_DIR WIDTHxHEIGHT
#   SCRATCH holds "packaged", the files the package ships under /usr; WIDTHxHEIGHT is Form1's
#   client area. NODE_DIR holds drive.mjs and its node_modules (npm ci done beforehand).
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 4 ]; then
  echo "usage: $0 DEB SCRATCH NODE_DIR WIDTHxHEIGHT" >&2
  exit 2
fi
deb=$1 tmp=$2 node_dir=$3 form1_size=$4
mapfile -t packaged <"$tmp/packaged"
xvfb= program= pgroups=()
cleanup() {
  trap - EXIT INT TERM HUP
  [ -n "$program" ] && kill -KILL "$program" 2>/dev/null
  stop_all_groups
  [ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
run_at_exit cleanup

counting_problems

# A twoforms this root got from the host's dpkg goes first, so the install below is a fresh one.
if dpkg-query -W -f='${Status}' twoforms 2>/dev/null | grep -q 'ok installed'; then
  dpkg --purge twoforms >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log" >&2; fail "dpkg --purge"; finish; }
fi

# --- 3. Install it, as a user would.
echo "== apt-get install (at ${SECONDS}s)"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" \
  >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get install"; finish; }
for f in /usr/bin/twoforms /usr/bin/twoforms-browser /usr/libexec/twoforms/twoforms_gate; do
  dpkg -L twoforms | grep -qx "$f" || fail "the package does not own $f"
done
for page in twoforms twoforms-browser; do
  [ "$(MANPATH=/usr/share/man man -w "$page" 2>/dev/null)" = "/usr/share/man/man1/$page.1.gz" ] ||
    fail "man does not find $page(1)"
done

# --- 4. Start the installed program on a private Xvfb: Form1 must appear with the
# window class that the desktop entry names.
echo "== /usr/bin/twoforms on a private Xvfb (at ${SECONDS}s)"
unset WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS GTK_THEME GDK_SCALE GTK_MODULES
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" XDG_CONFIG_HOME="$tmp/config" \
  LC_ALL=C.UTF-8 GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_CONFIG_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
: >"$tmp/displayno"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/displayno" \
  </dev/null >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
have_display() { kill -0 "$xvfb" 2>/dev/null && [ -s "$tmp/displayno" ]; }
poll_until 10 have_display || { cat "$tmp/xvfb.log" >&2; fail "Xvfb gave no display"; finish; }
export DISPLAY=":$(head -n 1 "$tmp/displayno" | tr -d '[:space:]')"

/usr/bin/twoforms </dev/null >"$tmp/twoforms.log" 2>&1 &
program=$!
form1_line() { xwininfo -root -tree 2>/dev/null | grep -m1 '"Form1": ("twoforms" "twoforms")'; }
form1_shown() {
  kill -0 "$program" 2>/dev/null || return 1
  local id
  id=$(form1_line | awk '{ print $1 }')
  [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'
}
if poll_until 30 form1_shown; then
  line=$(form1_line)
  echo "window: $line"
  [[ $line == *" $form1_size+"* ]] || fail "Form1's client area is not $form1_size: $line"
  class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/twoforms.desktop)
  xprop -id "$(awk '{ print $1 }' <<<"$line")" WM_CLASS |
    grep -q "= \"$class\", \"$class\"\$" || fail "WM_CLASS does not match StartupWMClass=$class"
else
  kill -0 "$program" 2>/dev/null || fail "/usr/bin/twoforms exited"
  cat "$tmp/twoforms.log" >&2
  fail "Form1 did not appear"
fi
kill -KILL "$program" 2>/dev/null
wait "$program" 2>/dev/null
program=

# --- 5. The installed twoforms-browser, as a user starts it without a display: it prints
# the address, chromium goes the whole path through the installed gate, and SIGINT (Ctrl+C)
# stops it, the program, broadwayd and the gate, and removes its folder.
echo "== /usr/bin/twoforms-browser driven from chromium (at ${SECONDS}s)"
unset DISPLAY GDK_BACKEND
export XDG_RUNTIME_DIR="$tmp/browser-runtime" XDG_CACHE_HOME="$tmp/cache"
mkdir -m 700 "$XDG_RUNTIME_DIR"
setsid env --default-signal=INT twoforms-browser </dev/null >"$tmp/serve.out" 2>"$tmp/serve.log" &
serve=$!
pgroups+=("$serve")
if url=$(printed_address "$tmp/serve.out"); then
  echo "served at ${url%%\?*}"
  # What serves is what the package installed (the program perhaps a moment after the address).
  serving=(/usr/libexec/twoforms/twoforms_gate /usr/bin/twoforms /usr/bin/broadwayd)
  exes_serving() { for pid in $(pgrep -s "$serve"); do readlink "/proc/$pid/exe"; done | sort -u; }
  all_serving() {
    local exes exe
    exes=$(exes_serving)
    for exe in "${serving[@]}"; do grep -qx "$exe" <<<"$exes" || return 1; done
  }
  if ! poll_until 10 all_serving; then
    exes=$(exes_serving)
    for exe in "${serving[@]}"; do
      grep -qx "$exe" <<<"$exes" || fail "no $exe runs under twoforms-browser: $(tr '\n' ' ' <<<"$exes")"
    done
  fi
  setsid node "$node_dir/drive.mjs" "$url" "$tmp/screenshots" "$tmp/chromium-profile" </dev/null &
  driver=$!
  pgroups+=("$driver")
  wait "$driver" || fail "chromium could not go the whole path through the installed gate"
  grep -q "refused GET /socket: Origin is not this gate's" "$tmp/serve.log" ||
    fail "the installed gate did not refuse the other origin's WebSocket for its origin"
  kill -INT "$serve"
  gone() { ended "$serve"; }
  if poll_until 10 gone; then
    wait "$serve"
    status=$?
    [ "$status" -eq 130 ] || fail "twoforms-browser ended with $status after SIGINT, not 130"
  else
    fail "twoforms-browser still runs 10 s after SIGINT"
  fi
  left=$(pgrep -s "$serve" -a)
  [ -z "$left" ] || fail "left running after SIGINT: $left"
  left=$(find "$XDG_RUNTIME_DIR" -mindepth 1 -maxdepth 1)
  [ -z "$left" ] || fail "left behind after SIGINT: $left"
else
  fail "twoforms-browser printed no address"
fi
[ "$failures" -eq 0 ] || { echo "--- twoforms-browser's output" >&2; cat "$tmp/serve.out" "$tmp/serve.log" >&2; }

# --- 6. Removal takes the package's files with it.
echo "== apt-get remove (at ${SECONDS}s)"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q twoforms \
  >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "apt-get remove"; }
for f in "${packaged[@]}"; do
  [ ! -e "/usr/$f" ] || fail "/usr/$f is still there after removal"
done
finish
echo "installed program: ok (${SECONDS}s)"
