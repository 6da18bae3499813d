#!/usr/bin/env bash
# Makes twoforms' Debian packages in OUTDIR, the Debian way: dpkg-buildpackage builds the
# source package in debian/ with debhelper, from a copy of the sources as they stand (tracked
# and new files, changes not yet committed included; nothing git ignores). OUTDIR receives
# the source package (.dsc and its tarball), the binary package and its -dbgsym package, the
# .buildinfo and the .changes; the binary package's path is printed last. Installs first what
# the build needs: dpkg-dev, and the Build-Depends (through apt-get build-dep). The same
# sources give the same packages, byte for byte, wherever and whenever they are built.
# Usage: package.sh OUTDIR. DEB_BUILD_OPTIONS is passed on (parallel=N: N jobs; by default
# as many as the machine has cores).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" package
mkdir -p "$1"
out=$(cd "$1" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -SVersion)
src=$work/twoforms-$version
mkdir "$src"
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -c) | tar -x -C "$src"
else
  tar -C "$root" --exclude='./build*' --exclude='./obj-*' --exclude=./debian/twoforms \
    --exclude=./debian/.debhelper -c . | tar -x -C "$src"
fi
# Modes as git keeps them, whatever the umask of whoever checked out, unpacked or builds.
find "$src" -type d -exec chmod 0755 {} +
find "$src" -type f -perm /111 -exec chmod 0755 {} +
find "$src" -type f ! -perm /111 -exec chmod 0644 {} +
# And one time, the release's, as dpkg-buildpackage gives the packages' files: the source
# package's tarball holds them too.
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp)}
find "$src" -exec touch -h -d "@$epoch" {} +

# debian/control claims the policy of Debian 13, the current stable release. Built on
# Debian 12, whose tools know policy up to 4.6.2, the source package claims that one instead:
# the package meets both.
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
case $release in
12) sed -i 's/^Standards-Version: .*/Standards-Version: 4.6.2/' "$src/debian/control" ;;
esac

(cd "$src" && dpkg-buildpackage --build=full --no-sign --jobs-try=auto)

# What the build made, as its .changes lists it.
changes=$(find "$work" -maxdepth 1 -name "twoforms_${version}_*.changes")
files=("$changes")
while read -r _ _ _ _ name; do
  files+=("$work/$name")
done < <(sed -n '/^Files:/,/^[^ ]/s/^ //p' "$changes")
cp "${files[@]}" "$out/"
echo "$out/twoforms_${version}_$(dpkg --print-architecture).deb"
