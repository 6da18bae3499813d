#!/bin/bash
# Installs the build into a scratch DESTDIR and checks the tree; checks the fields and contents
# of the .deb that scripts/package.sh made in PACKAGE_DIR; installs it with apt-get,
# starts /usr/bin/twoforms on a private Xvfb and waits for Form1; starts
# /usr/bin/twoforms-browser and drives the program it serves from headless chromium, then
# stops it as Ctrl+C would; removes the package again whatever happens.
# Usage: install-test.sh BUILD_DIR VERSION NODE_DIR PACKAGE_DIR. Needs root for apt-get; skips (77)
# otherwise. NODE_DIR holds drive.mjs and its node_modules (npm ci done beforehand).
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 4 ]; then
  echo "usage: $0 BUILD_DIR VERSION NODE_DIR PACKAGE_DIR" >&2
  exit 2
fi
build=$1 version=$2 node_dir=$3 package_dir=$4
SKIP=77

need_tools install-test cmake dpkg-deb apt-get Xvfb xwininfo \
  xprop desktop-file-validate appstreamcli node /usr/bin/chromium
[ -d "$node_dir/node_modules/playwright-core" ] ||
  { echo "install-test: no playwright-core in $node_dir (npm ci)" >&2; exit 2; }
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
installed=no xvfb= program= pgroups=()
cleanup() {
  trap - EXIT INT TERM HUP
  [ -n "$program" ] && kill -KILL "$program" 2>/dev/null
  stop_all_groups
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
  bin/twoforms-browser
  libexec/twoforms/serve-browser.sh
  libexec/twoforms/twoforms_gate
  share/applications/twoforms.desktop
  share/icons/hicolor/128x128/apps/twoforms.png
  share/icons/hicolor/16x16/apps/twoforms.png
  share/icons/hicolor/256x256/apps/twoforms.png
  share/icons/hicolor/32x32/apps/twoforms.png
  share/icons/hicolor/48x48/apps/twoforms.png
  share/icons/hicolor/64x64/apps/twoforms.png
  share/icons/hicolor/scalable/apps/twoforms.svg
  share/man/man1/twoforms-browser.1
  share/man/man1/twoforms.1
  share/metainfo/org.example.twoforms.metainfo.xml
  share/twoforms/processes.sh
)
printf '%s\n' "${expected[@]}" | sort >"$tmp/expected"
# The package compresses the man pages and adds the copyright file and the changelog.
packaged=("${expected[@]/%.1/.1.gz}" share/doc/twoforms/changelog.gz
  share/doc/twoforms/copyright)
printf '%s\n' "${packaged[@]}" | sort >"$tmp/packaged"

# --- 1. cmake --install into a scratch DESTDIR.
echo "== cmake --install (at ${SECONDS}s)"
DESTDIR="$tmp/destdir" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install"; finish; }
root="$tmp/destdir/usr"
(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$tmp/tree"
diff -u "$tmp/expected" "$tmp/tree" >&2 || fail "installed files differ from the expected list"
# Commands and the gate are executable; the sourced helper and the data are not.
for f in "${expected[@]}"; do
  case $f in
  bin/* | libexec/twoforms/twoforms_gate | libexec/twoforms/serve-browser.sh) mode=755 ;;
  *) mode=644 ;;
  esac
  [ "$(stat -c %a "$root/$f" 2>/dev/null)" = "$mode" ] || fail "$f is not mode $mode"
done
desktop-file-validate "$root/share/applications/twoforms.desktop" ||
  fail "installed desktop entry does not validate"
# The tree as software centres read it.
appstreamcli validate-tree --no-net --pedantic "$tmp/destdir" >"$tmp/appstream.out" 2>&1 ||
  fail "appstreamcli validate-tree (AppStream $(appstream_version)) failed"
notes=$(appstream_notes <"$tmp/appstream.out")
[ -z "$notes" ] || fail "appstreamcli validate-tree (AppStream $(appstream_version)):"$'\n'"$notes"
# The launcher finds the gate and the serving script from its own folder.
[ -x "$root/bin/../libexec/twoforms/serve-browser.sh" ] &&
  grep -qF 'helpers=$(readlink -f "$bindir/../libexec/twoforms")' "$root/bin/twoforms-browser" ||
  fail "bin/twoforms-browser does not point at libexec/twoforms"

# --- 2. The .deb that package.sh made.
echo "== the .deb (at ${SECONDS}s)"
arch=$(dpkg --print-architecture)
deb="$package_dir/twoforms_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$package_dir" >&2; fail "no $(basename "$deb")"; finish; }
# apt's unprivileged download user must be able to read it.
cp "$deb" "$tmp/"
deb=$tmp/$(basename "$deb")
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
# dpkg-shlibdeps names the libraries the binaries link, with versions: GTK and GLib under
# their Debian 12 names, or under those of Debian 13's 64-bit time_t transition. Browser
# mode needs broadwayd, from libgtk-3-bin, which the package recommends (as libgtk-3-0
# does): the program itself runs without it. setpriv and unshare come with util-linux, which
# is essential on both.
IFS=',' read -r -a relations <<<"$depends"
has() {
  local relation alternative
  for relation in "${relations[@]}"; do
    relation=${relation# }
    for alternative in "$@"; do
      # shellcheck disable=SC2053 # each alternative is a pattern
      [[ $relation == $alternative ]] && return 0
    done
  done
  return 1
}
rows=(
  "libgtk-3-0 (>= *)|libgtk-3-0t64 (>= *)"
  "libglib2.0-0 (>= *)|libglib2.0-0t64 (>= *)"
  "libc6 (>= *)"
  "libstdc++6 (>= *)"
)
for row in "${rows[@]}"; do
  IFS='|' read -r -a alternatives <<<"$row"
  has "${alternatives[@]}" || fail "Depends lacks ${row//|/ or }: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = libgtk-3-bin ] ||
  fail "Recommends: '$(dpkg-deb -f "$deb" Recommends)', not libgtk-3-bin"
! has 'libgtk-3-bin' 'libgtk-3-bin (*' || fail "libgtk-3-bin is a Depends: $depends"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Section)" ] || fail "no Section"
# debian/rules adds a lintian override exactly when the compiler left the piece "need mor" of
# a parser error text in the gate (GCC 14 does, GCC 12 does not); the override must be there
# then and only then.
if dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/libexec/twoforms/twoforms_gate |
  strings -n 3 | grep -x 'need mor' >/dev/null; then
  packaged+=(share/lintian/overrides/twoforms)
  printf '%s\n' "${packaged[@]}" | sort >"$tmp/packaged"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./usr/||p' | grep -v -e '/$' -e '^$' | sort \
  >"$tmp/debfiles"
diff -u "$tmp/packaged" "$tmp/debfiles" >&2 || fail "the .deb's files differ from the expected list"
finish

# --- 3. Install it, as a user would.
echo "== apt-get install (at ${SECONDS}s)"
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 "$deb" \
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
  # What serves is what the package installed.
  exes=$(for pid in $(pgrep -s "$serve"); do readlink "/proc/$pid/exe"; done | sort -u)
  for exe in /usr/libexec/twoforms/twoforms_gate /usr/bin/twoforms /usr/bin/broadwayd; do
    grep -qx "$exe" <<<"$exes" || fail "no $exe runs under twoforms-browser: $(tr '\n' ' ' <<<"$exes")"
  done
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
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 twoforms \
  >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "apt-get remove"; }
installed=no
for f in "${packaged[@]}"; do
  [ ! -e "/usr/$f" ] || fail "/usr/$f is still there after removal"
done
finish
echo "installed tree, .deb and installed program: ok (${SECONDS}s)"
