#!/usr/bin/env bash
# Makes the Debian package from a configured and built tree, as a Debian package build
# would: installs into a staging root, strips the binaries (as dh_strip), compresses the
# manual pages (as dh_compress), adds the copyright file and the changelog, has
# dpkg-shlibdeps and dpkg-gencontrol write the control file, and dpkg-deb build the
# package. Prints the package's path last.
#
# The package depends on the sources alone: paths, modes, owners, order and times inside
# it are fixed. Times are SOURCE_DATE_EPOCH, by default the date of the changelog's latest
# entry, as in a Debian package build: a checkout and an archive of the same commit agree.
# Usage: make-deb.sh BUILD_DIR OUTDIR
set -euo pipefail
umask 022

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUTDIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

conf=$build/make-deb.conf
if [ ! -f "$conf" ] || ! grep -q '^deb_dir=.' "$conf"; then
  echo "make-deb: $build is not a configured twoforms build tree" >&2
  exit 2
fi
setting() { sed -n "s/^$1=//p" "$conf"; }
source_dir=$(setting source_dir)
deb_dir=$(setting deb_dir)
unfit=$(setting unfit)
if [ -n "$unfit" ]; then
  echo "make-deb: will not package this build: $unfit" >&2
  exit 2
fi

changelog=$source_dir/data/deb/changelog
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$changelog" -STimestamp)
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps and dpkg-gencontrol work in a directory that holds debian/control and
# debian/changelog, and the package's root in debian/PACKAGE.
mkdir "$work/debian"
cp "$deb_dir/control" "$changelog" "$work/debian/"
root=$work/debian/twoforms

if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  exit 1
fi

doc=$root/usr/share/doc/twoforms
mkdir -p "$doc"
cp "$deb_dir/copyright" "$doc/copyright"
gzip -9n <"$changelog" >"$doc/changelog.gz"
if [ -d "$root/usr/share/man" ]; then
  find "$root/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
fi

elf=()
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && elf+=("$file")
done < <(find "$root" -type f -print0)
for file in "${elf[@]}"; do
  strip --remove-section=.comment --remove-section=.note "$file"
done

# GCC 14 builds the short strings of Boost.Beast's error texts ("need more") from pieces held
# in its instructions, and lintian's spelling check reads one piece as a misspelled word. The
# override goes in only where that piece is there, since an unused override is a tag itself.
gate_binary=$root/usr/libexec/twoforms/twoforms_gate
if [ -f "$gate_binary" ] && strings -n 3 "$gate_binary" | grep -x 'need mor' >/dev/null; then
  mkdir -p "$root/usr/share/lintian/overrides"
  {
    echo '# "need more" of an HTTP parser error, stored in pieces by the compiler'
    echo 'twoforms: spelling-error-in-binary mor more [usr/libexec/twoforms/twoforms_gate:*]'
  } >"$root/usr/share/lintian/overrides/twoforms"
fi

mkdir "$root/DEBIAN"
# Modes as dpkg expects them, whatever the umask of whoever built or installed.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -perm /111 -exec chmod 0755 {} +
find "$root" -type f ! -perm /111 -exec chmod 0644 {} +

(
  cd "$work"
  dpkg-shlibdeps -Tdebian/substvars "${elf[@]#"$work/"}"
  dpkg-gencontrol -ptwoforms -Pdebian/twoforms -fdebian/files -Tdebian/substvars
) 2>"$work/control.log" || { cat "$work/control.log" >&2; exit 1; }
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0r md5sum) >"$work/md5sums"
install -m 0644 "$work/md5sums" "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

field() { sed -n "s/^$1: //p" "$root/DEBIAN/control"; }
deb=$out/twoforms_$(field Version)_$(field Architecture).deb
# One compressor thread: xz's multi-threaded output differs from its single-threaded one,
# and machines differ in how many threads they would get.
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$deb" >"$work/deb.log" 2>&1 ||
  { cat "$work/deb.log" >&2; exit 1; }
echo "$deb"
