#!/bin/bash
# Installs the build into a scratch DESTDIR and checks the tree; checks the fields and contents
# of the .deb that scripts/package.sh made in PACKAGE_DIR; then, in a throwaway root
# (throwaway-root.sh) and never on this machine, installs it with apt-get, runs the installed
# program and removes it (installed-test.sh), Form1's size taken from the build's layout.json.
# Usage: install-test.sh BUILD_DIR VERSION NODE_DIR PACKAGE_DIR. The throwaway root needs
# root and mount and PID namespaces; skips (77) saying why without them, after checking the
# tree and the .deb. NODE_DIR holds drive.mjs and its node_modules (npm ci done beforehand).
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

if [ $# -ne 4 ]; then
  echo "usage: $0 BUILD_DIR VERSION NODE_DIR PACKAGE_DIR" >&2
  exit 2
fi
# Absolute: the throwaway root's part starts in its /.
build=$(cd "$1" && pwd) || exit 2
node_dir=$(cd "$3" && pwd) || exit 2
package_dir=$(cd "$4" && pwd) || exit 2
version=$2

need_tools install-test cmake dpkg-deb apt-get Xvfb xwininfo \
  xprop desktop-file-validate appstreamcli node /usr/bin/chromium python3 ip
[ -d "$node_dir/node_modules/playwright-core" ] ||
  { echo "install-test: no playwright-core in $node_dir (npm ci)" >&2; exit 2; }
# Form1's client area, as the program's window definitions give it.
form1_size=$(python3 -c '
import json, sys
form1 = next(w for w in json.load(open(sys.argv[1]))["windows"] if w["name"] == "Form1")
print(form1["width"], form1["height"], sep="x")' "$build/layout.json") ||
  { echo "install-test: no Form1 size in $build/layout.json" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-install.XXXXXX") || exit 2
# apt's unprivileged download user must be able to read the local .deb.
chmod 755 "$tmp"
inside=
cleanup() {
  trap - EXIT INT TERM HUP
  # unshare --kill-child: all in the throwaway root ends with it.
  [ -z "$inside" ] || { kill -KILL "$inside" 2>/dev/null && wait "$inside" 2>/dev/null; }
  rm -rf "$tmp"
}
run_at_exit cleanup

counting_problems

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

# --- 3. to 6., in a root of its own that goes when they end: the host's packages, /usr and /etc
# stay as they are, and two runs at once do not meet.
"$here/throwaway-root.sh" "$tmp/throwaway" --bind "$tmp" --ro-bind "$here/../../scripts" \
  --ro-bind "$here" --ro-bind "$node_dir" -- \
  /bin/bash "$here/installed-test.sh" "$deb" "$tmp" "$node_dir" "$form1_size" &
inside=$!
wait "$inside"
status=$?
inside=
[ "$status" -eq 0 ] && echo "installed tree, .deb and installed program: ok (${SECONDS}s)"
exit "$status"
