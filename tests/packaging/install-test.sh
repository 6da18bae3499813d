#!/bin/bash
# Installs the build into a scratch DESTDIR and checks the tree; builds the .deb as
# scripts/package.sh does and checks its fields and contents; installs it with apt-get, starts /usr/bin/twoforms on
# a private Xvfb and waits for Form1; removes the package again whatever happens.
# Usage: install-test.sh BUILD_DIR VERSION. Needs root for apt-get; skips (77) otherwise.
set -u
# shellcheck source=../../scripts/lib/processes.sh
source "$(dirname "$0")/../../scripts/lib/processes.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR VERSION" >&2
  exit 2
fi
build=$1 version=$2
SKIP=77

for tool in cmake dpkg-deb dpkg-shlibdeps dpkg-gencontrol strip apt-get Xvfb xwininfo xprop desktop-file-validate; do
  command -v "$tool" >/dev/null 2>&1 || { echo "install-test: '$tool' not found" >&2; exit 2; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "install-test: not root, cannot install a package: skipped"
  exit "$SKIP"
fi
# Never remove a twoforms that was installed before the test.
if dpkg-query -W -f='${Status}' twoforms 2>/dev/null | grep -q 'ok installed'; then
  echo "install-test: a twoforms package is already installed; leaving it alone: skipped"
  exit "$SKIP"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-install.XXXXXX") || exit 2
# apt's unprivileged download user must be able to read the local .deb.
chmod 755 "$tmp"
installed=no xvfb= program=
cleanup() {
  trap - EXIT INT TERM HUP
  [ -n "$program" ] && kill -KILL "$program" 2>/dev/null
  [ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null
  wait 2>/dev/null
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 \
      twoforms >"$tmp/remove.log" 2>&1 ||
      { echo "install-test: apt-get remove failed" >&2; cat "$tmp/remove.log" >&2; }
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures problem(s)" >&2
    exit 1
  fi
}

# Everything the project installs under the prefix, and nothing else.
expected=(
  bin/twoforms
  share/applications/twoforms.desktop
  share/icons/hicolor/128x128/apps/twoforms.png
  share/icons/hicolor/16x16/apps/twoforms.png
  share/icons/hicolor/256x256/apps/twoforms.png
  share/icons/hicolor/32x32/apps/twoforms.png
  share/icons/hicolor/48x48/apps/twoforms.png
  share/icons/hicolor/64x64/apps/twoforms.png
  share/icons/hicolor/scalable/apps/twoforms.svg
  share/man/man1/twoforms.1
  share/metainfo/twoforms.metainfo.xml
)
printf '%s\n' "${expected[@]}" | sort >"$tmp/expected"
# The package compresses the man page and adds the copyright file and the changelog.
packaged=("${expected[@]/%twoforms.1/twoforms.1.gz}" share/doc/twoforms/changelog.gz
  share/doc/twoforms/copyright)
printf '%s\n' "${packaged[@]}" | sort >"$tmp/packaged"

# --- 1. cmake --install into a scratch DESTDIR.
echo "== cmake --install (at ${SECONDS}s)"
DESTDIR="$tmp/destdir" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install"; finish; }
root="$tmp/destdir/usr"
(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$tmp/tree"
diff -u "$tmp/expected" "$tmp/tree" >&2 || fail "installed files differ from the expected list"
[ -x "$root/bin/twoforms" ] || fail "usr/bin/twoforms is not executable"
for f in share/applications/twoforms.desktop share/man/man1/twoforms.1; do
  [ "$(stat -c %a "$root/$f" 2>/dev/null)" = 644 ] || fail "$f is not mode 644"
done
desktop-file-validate "$root/share/applications/twoforms.desktop" ||
  fail "installed desktop entry does not validate"

# --- 2. The .deb, built in a scratch dir.
echo "== make-deb.sh (at ${SECONDS}s)"
arch=$(dpkg --print-architecture)
deb="$tmp/pkg/twoforms_${version}_${arch}.deb"
"$(dirname "$0")/../../cmake/make-deb.sh" "$build" "$tmp/pkg" >"$tmp/make-deb.log" 2>&1 ||
  { cat "$tmp/make-deb.log" >&2; fail "make-deb.sh"; finish; }
[ -f "$deb" ] || { ls "$tmp/pkg" >&2; fail "no $(basename "$deb")"; finish; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
rows=(
  "Package|$(dpkg-deb -f "$deb" Package)|twoforms"
  "Version|$(dpkg-deb -f "$deb" Version)|$version"
  "Architecture|$(dpkg-deb -f "$deb" Architecture)|$arch"
)
for row in "${rows[@]}"; do
  IFS='|' read -r field found wanted <<<"$row"
  [ "$found" = "$wanted" ] || fail "$field: found '$found', wanted '$wanted'"
done
# dpkg-shlibdeps names the libraries the binary links, with versions.
for lib in libgtk-3-0 libglib2.0-0 libc6 libstdc++6; do
  [[ ", $depends" == *", $lib ("* ]] || fail "Depends lacks a versioned $lib: $depends"
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Section)" ] || fail "no Section"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./usr/||p' | grep -v -e '/$' -e '^$' | sort \
  >"$tmp/debfiles"
diff -u "$tmp/packaged" "$tmp/debfiles" >&2 || fail "the .deb's files differ from the expected list"
finish

# --- 3. Install it, as a user would.
echo "== apt-get install (at ${SECONDS}s)"
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 "$deb" \
  >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get install"; finish; }
dpkg -L twoforms | grep -qx /usr/bin/twoforms || fail "the package does not own /usr/bin/twoforms"
[ "$(MANPATH=/usr/share/man man -w twoforms 2>/dev/null)" = /usr/share/man/man1/twoforms.1.gz ] ||
  fail "man does not find twoforms(1)"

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
  [[ $line == *' 494x377+'* ]] || fail "Form1's client area is not 494x377: $line"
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

# --- 5. Removal takes the package's files with it.
echo "== apt-get remove (at ${SECONDS}s)"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 twoforms \
  >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "apt-get remove"; }
installed=no
for f in "${packaged[@]}"; do
  [ ! -e "/usr/$f" ] || fail "/usr/$f is still there after removal"
done
finish
echo "installed tree, .deb and installed program: ok (${SECONDS}s)"
