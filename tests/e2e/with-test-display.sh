#!/bin/bash
# Runs CMD inside a private X display (Xvfb + openbox) with its own D-Bus
# session bus, so the tests never touch the developer's display or session.
# Usage: with-test-display.sh CMD [ARGS...]; exits with CMD's status.
set -u
# shellcheck source=../../scripts/lib/processes.sh
source "$(dirname "$0")/../../scripts/lib/processes.sh"

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

for tool in Xvfb openbox dbus-daemon xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-test-display: '$tool' not found" >&2
    exit 2
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-e2e.XXXXXX") || exit 2
pgroups=()
cmd_pid=


cleanup() {
  trap - EXIT INT TERM HUP
  if [ -n "$cmd_pid" ]; then
    kill -TERM "$cmd_pid" 2>/dev/null
  fi
  stop_all_groups
  wait 2>/dev/null
  rm -rf "$tmp"
}
run_at_exit cleanup

die() {
  echo "with-test-display: $*" >&2
  for f in "$tmp"/*.log; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 2
}


# Clean per-run environment: nothing from the developer's session leaks in.
unset WAYLAND_DISPLAY NO_AT_BRIDGE GTK_THEME GDK_SCALE GDK_DPI_SCALE GTK_MODULES \
  GTK_CSD GTK_DEBUG GDK_DEBUG SESSION_MANAGER XAUTHORITY AT_SPI_BUS_ADDRESS \
  XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION DBUS_SESSION_BUS_ADDRESS
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data"
# Temp files of CMD go here too, so they vanish with the run even if CMD is killed.
export TMPDIR="$tmp/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/openbox" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export GDK_BACKEND=x11 LC_ALL=C.UTF-8 GSETTINGS_BACKEND=memory

# --- X server. -displayfd makes it pick a free display number (parallel safe).
# TWOFORMS_E2E_MONITORS="WxH,WxH..." asks for monitors side by side instead of
# one screen: Xvfb shows the toolkit one monitor only, so that takes Xorg with
# the dummy video driver, which touches no hardware and reads no input device.
: >"$tmp/displayno"
monitors=${TWOFORMS_E2E_MONITORS:-}
unset TWOFORMS_E2E_MONITORS
if [ -n "$monitors" ]; then
  command -v Xorg >/dev/null 2>&1 && command -v xrandr >/dev/null 2>&1 ||
    die "Xorg and xrandr are needed for TWOFORMS_E2E_MONITORS"
  mkdir -p "$tmp/xorg.conf.d"
  cat >"$tmp/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
CONF
  setsid Xorg -displayfd 3 -config "$tmp/xorg.conf" -configdir "$tmp/xorg.conf.d" \
    -logfile "$tmp/xorg.log" -nolisten tcp -noreset -novtswitch -sharevts \
    3>"$tmp/displayno" </dev/null >"$tmp/xorg-out.log" 2>&1 &
else
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$tmp/displayno" </dev/null >"$tmp/xvfb.log" 2>&1 &
fi
xvfb_pid=$!
pgroups+=("$xvfb_pid")
have_display() {
  kill -0 "$xvfb_pid" 2>/dev/null || return 2
  [ "$(wc -l <"$tmp/displayno")" -gt 0 ] # complete once the newline is written
}
poll_until 10 have_display || die "Xvfb did not report a display"
display_no=$(head -n 1 "$tmp/displayno" | tr -d '[:space:]')
[[ $display_no =~ ^[0-9]+$ ]] || die "Xvfb reported '$display_no'"
export DISPLAY=":$display_no"

# The dummy driver's outputs DUMMY0.. have no modes until given one each.
if [ -n "$monitors" ]; then
  x=0 i=0
  for size in ${monitors//,/ }; do
    [[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || die "bad monitor size '$size'"
    w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]}
    # A mode line good enough for a driver that never scans out.
    xrandr --newmode "m$i" 60 "$w" $((w + 8)) $((w + 16)) $((w + 24)) \
      "$h" $((h + 1)) $((h + 2)) $((h + 3)) >>"$tmp/xrandr.log" 2>&1 &&
      xrandr --addmode "DUMMY$i" "m$i" >>"$tmp/xrandr.log" 2>&1 &&
      xrandr --output "DUMMY$i" --mode "m$i" --pos "${x}x0" >>"$tmp/xrandr.log" 2>&1 ||
      die "cannot set up monitor $i ($size)"
    x=$((x + w)) i=$((i + 1))
  done
  # A mode set marks a dummy output connected, but RandR keeps the status it
  # probed before; clients reading the cached resources (as GTK does) would
  # still see the output disconnected and skip it. A full query re-probes.
  xrandr --query >>"$tmp/xrandr.log" 2>&1 || die "xrandr cannot query the outputs"
fi

# --- D-Bus session bus; org.a11y.Bus is activated from it on demand.
: >"$tmp/dbus.address"
setsid dbus-daemon --session --nofork --nopidfile --print-address=1 \
  </dev/null >"$tmp/dbus.address" 2>"$tmp/dbus.log" &
dbus_pid=$!
pgroups+=("$dbus_pid")
have_bus() {
  kill -0 "$dbus_pid" 2>/dev/null || return 2
  [ "$(wc -l <"$tmp/dbus.address")" -gt 0 ]
}
poll_until 10 have_bus || die "dbus-daemon did not report an address"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/dbus.address")
export DBUS_SESSION_BUS_ADDRESS

# --- Window manager, with a self-contained config (no user files).
cp "$(dirname "$0")/openbox-rc.xml" "$XDG_CONFIG_HOME/openbox/rc.xml"
echo '<openbox_menu xmlns="http://openbox.org/3.4/menu"/>' >"$XDG_CONFIG_HOME/openbox/menu.xml"
setsid openbox --sm-disable --config-file "$XDG_CONFIG_HOME/openbox/rc.xml" \
  </dev/null >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
pgroups+=("$wm_pid")
# The WM is ready once it advertises itself on the root window.
have_wm() {
  kill -0 "$wm_pid" 2>/dev/null || return 2
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id #'
}
poll_until 10 have_wm || die "openbox did not become the window manager"

export TWOFORMS_E2E_DISPLAY="$DISPLAY"
"$@" &
cmd_pid=$!
wait "$cmd_pid"
status=$?
cmd_pid=
exit "$status"
