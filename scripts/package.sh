#!/usr/bin/env bash
# Installs what packaging needs, builds twoforms for release, and makes its Debian package
# in OUTDIR; prints the package's path last. The same commit gives the same package, byte
# for byte, wherever and whenever it is built.
# Usage: package.sh OUTDIR. The build tree is build-package/ (or $PACKAGE_BUILD_DIR).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${PACKAGE_BUILD_DIR:-$root/build-package}

"$root/scripts/install-deps.sh" build package
# Without the tests, everything built is installed: the program and browser mode's gate.
# The options are pinned so that a tree configured earlier with others cannot slip into the
# package.
BUILD_DIR=$build_dir BUILD_TARGET='' "$root/scripts/build.sh" -DBUILD_TESTING=OFF \
  -DTWOFORMS_HARDENING=ON -DTWOFORMS_SANITIZE=OFF
"$root/cmake/make-deb.sh" "$build_dir" "$1"
