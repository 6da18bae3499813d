#!/usr/bin/env bash
# Installs the Debian packages that a step needs, only those missing: build, run, test or
# package. Works on Debian 12 and 13.
# Usage: install-deps.sh build|run|test|package ...
#
# Whether something is missing is decided by what the step uses (a command, a pkg-config
# module, a file), not by asking dpkg for a package name: releases rename packages (Debian
# 13's libgtk-3-0t64 for libgtk-3-0), and a name that is only virtual there never reads as
# installed. Each need below is KIND:WHAT:PACKAGE[:PACKAGE...], KIND being cmd (a command),
# pc (a pkg-config module) or file (a path); the packages, named as both releases name them,
# provide it. Making the Debian package (package, and test, whose tests make it) needs what
# debian/control's Build-Depends name: dpkg-checkbuilddeps decides, and apt-get build-dep
# installs them.
set -euo pipefail

build=(
  cmd:cmake:cmake
  cmd:g++:g++
  cmd:make:make
  cmd:pkg-config:pkgconf
  pc:gtk+-3.0:libgtk-3-dev
  pc:x11:libx11-dev
  file:/usr/include/boost/beast.hpp:libboost-dev
  # dpkg-buildflags gives the build its hardening flags.
  cmd:dpkg-buildflags:dpkg-dev
)
# broadwayd for browser mode; its package brings the GTK runtime too. serve-browser.sh
# needs setpriv and unshare.
run=(cmd:broadwayd:libgtk-3-bin cmd:setpriv:util-linux cmd:unshare:util-linux)
# The Debian package: dpkg-buildpackage, then what debian/control's Build-Depends name, which
# apt-get build-dep installs (below) when dpkg-checkbuilddeps finds any missing.
package=(cmd:dpkg-buildpackage:dpkg-dev)
# Clang's libFuzzer runtime for the gate's fuzz targets, where the release's Clang looks for it
# (its name differs between releases and layouts; without it Clang prints the bare name). The
# clang package only recommends it.
fuzzer_runtime() {
  local arch name path
  arch=$(clang++ -dumpmachine 2>/dev/null | cut -d- -f1) || true
  for name in "libclang_rt.fuzzer-${arch:-x86_64}.a" libclang_rt.fuzzer.a; do
    path=$(clang++ -print-file-name="$name" 2>/dev/null) || continue
    [ "$path" != "$name" ] && echo "$path" && return
  done
  echo /nonexistent/libclang_rt.fuzzer.a
}
test=(
  file:/usr/include/gtest/gtest.h:libgtest-dev
  cmd:Xvfb:xvfb
  cmd:openbox:openbox
  cmd:dbus-daemon:dbus-daemon
  file:/usr/libexec/at-spi-bus-launcher:at-spi2-core
  pc:atspi-2:libatspi2.0-dev
  pc:xtst:libxtst-dev
  pc:libpng:libpng-dev
  pc:xrandr:libxrandr-dev
  pc:xres:libxres-dev
  cmd:xprop:x11-utils
  cmd:xwininfo:x11-utils
  cmd:xauth:xauth
  cmd:xclip:xclip
  cmd:xrandr:x11-xserver-utils
  cmd:Xorg:xserver-xorg-core
  file:/usr/lib/xorg/modules/drivers/dummy_drv.so:xserver-xorg-video-dummy
  cmd:weston:weston
  file:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fonts-dejavu-core
  cmd:file:file
  cmd:desktop-file-validate:desktop-file-utils
  cmd:appstreamcli:appstream
  cmd:groff:groff-base
  cmd:man:man-db
  cmd:lintian:lintian
  cmd:chromium:chromium
  cmd:valgrind:valgrind
  # The system's Python, not one that PATH may find first.
  file:/usr/bin/python3:python3
  file:/usr/lib/python3/dist-packages/Xlib/__init__.py:python3-xlib
  # The benchmark reads both programs' accessible objects straight off the bus.
  file:/usr/lib/python3/dist-packages/dbus/__init__.py:python3-dbus
  # The gate's and the install test bring up loopback in network namespaces of their own.
  cmd:ip:iproute2
  cmd:runuser:util-linux
  file:/usr/share/i18n/SUPPORTED:locales
  # The reproducibility test builds the package from a clone and from a git archive.
  cmd:git:git
  # The release's own Clang, and its libFuzzer.
  cmd:clang++:clang
  "file:$(fuzzer_runtime):libclang-rt-dev"
  # The browser test's Node.js with npm; a Node.js from elsewhere may already bring npm,
  # and Debian's npm package would conflict with it.
  cmd:npm:nodejs:npm
)

wanted=()
build_depends=no
for step in "$@"; do
  case "$step" in
  build) wanted+=("${build[@]}") ;;
  run) wanted+=("${run[@]}") ;;
  package) wanted+=("${package[@]}") build_depends=yes ;;
  test) wanted+=("${build[@]}" "${run[@]}" "${package[@]}" "${test[@]}") build_depends=yes ;;
  *) echo "install-deps: unknown step '$step'" >&2 && exit 2 ;;
  esac
done

# Administrators' commands (runuser) live in sbin, which a user's PATH may lack.
search_path=$PATH:/usr/local/sbin:/usr/sbin:/sbin
present() {
  case "$1" in
  cmd) PATH=$search_path command -v "$2" >/dev/null 2>&1 ;;
  pc) command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "$2" ;;
  file) [ -e "$2" ] ;;
  *) echo "install-deps: unknown check '$1'" >&2 && exit 2 ;;
  esac
}

missing=()
for need in "${wanted[@]}"; do
  IFS=: read -r -a fields <<<"$need"
  present "${fields[0]}" "${fields[1]}" && continue
  for package in "${fields[@]:2}"; do
    [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
  done
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
updated=no
# apt_get COMMAND ARGUMENT...: apt-get install or build-dep, after one update.
apt_get() {
  if [ "$updated" = no ]; then
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    updated=yes
  fi
  # sudo would drop DEBIAN_FRONTEND from the environment; env sets it on the far side.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$1" -y \
    -qq --no-install-recommends "${@:2}" >&2
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  apt_get install "${missing[@]}"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$build_depends" = yes ] && ! unmet=$(cd "$root" && dpkg-checkbuilddeps 2>&1); then
  echo "Installing the Build-Depends of debian/control (${unmet##*dependencies: })" >&2
  apt_get build-dep "$root/"
fi
