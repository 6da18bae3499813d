#!/usr/bin/env bash
# Installs the Debian packages that a step needs, only those missing: build, run, test or
# package.
# Usage: install-deps.sh build|run|test|package ...
set -euo pipefail

build=(cmake g++ make pkg-config libgtk-3-dev libx11-dev libboost1.74-dev)
# dpkg-buildflags gives the build its hardening flags.
build+=(dpkg-dev)
run=(libgtk-3-0 libgtk-3-bin)
# The Debian package: dpkg's tools, strip, and git for the last commit's time.
package=(dpkg-dev binutils xz-utils git)
test=(libgtest-dev xvfb openbox dbus-daemon at-spi2-core libatspi2.0-dev libx11-dev pkgconf util-linux
  libxtst-dev x11-utils xauth fonts-dejavu-core file
  desktop-file-utils appstream groff-base man-db dpkg-dev apt libgtk-3-bin chromium
  libpng-dev libxrandr-dev weston python3-xlib valgrind libxres-dev xclip
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils python3 passwd locales clang-14)
test+=("${package[@]}" lintian)

wanted=()
for step in "$@"; do
  case "$step" in
  build) wanted+=("${build[@]}") ;;
  run) wanted+=("${run[@]}") ;;
  package) wanted+=("${package[@]}") ;;
  test) wanted+=("${build[@]}" "${test[@]}") ;;
  *) echo "install-deps: unknown step '$step'" >&2 && exit 2 ;;
  esac
done

# The browser test needs Node.js with npm; a Node.js from elsewhere may already bring npm,
# and Debian's npm package would conflict with it.
if [[ " $* " == *" test "* ]] && ! command -v npm >/dev/null 2>&1; then
  wanted+=(nodejs npm)
fi

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >&2
