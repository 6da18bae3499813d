#!/bin/bash
# Builds the packages again with scripts/package.sh, from a fresh copy of the sources in
# another folder, under another umask, time zone and locale, at another time, with
# SOURCE_DATE_EPOCH unset, and compares them byte for byte with the ones package.sh made
# from the sources themselves in PACKAGE_DIR (umask 022, UTC, C.UTF-8): the binary package,
# its -dbgsym package and the source package. From a git checkout, the copy is the `git
# archive` tarball of the tree as it stands, committed anew at another time. On a difference
# it shows where the two differ. Also checks that the timestamps in the binary packages are
# the date of the changelog's latest entry.
# Usage: reproducible-test.sh SOURCE_DIR PACKAGE_DIR
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR PACKAGE_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd) packages=$2
need_tools reproducible-test git tar cmp dpkg-deb dpkg-parsechangelog

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-reproducible.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
counting_problems

in_git=no
if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$source_dir" ]; then
  in_git=yes
fi

# checkout DIR: the sources as they stand (tracked and new files, uncommitted changes
# included) in DIR, a git checkout when the sources are one: a clone at the same commit with
# the changes on top, which are then committed there, now, so that the tarball below holds
# the same tree.
checkout() {
  local dest=$1
  git clone --quiet --shared --no-checkout "$source_dir" "$dest"
  git -C "$dest" -c advice.detachedHead=false checkout --quiet \
    "$(git -C "$source_dir" rev-parse HEAD)"
  # The files as they stand replace the commit's, so that the ones removed since go too.
  find "$dest" -mindepth 1 -maxdepth 1 ! -name .git -exec rm -rf {} +
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -c) |
    tar -x --no-same-owner --no-same-permissions -C "$dest"
  git -C "$dest" add -A
  git -C "$dest" -c user.name=test -c user.email=test@example.org commit --quiet \
    --allow-empty -m "the sources as they stand"
}

# tarball DIR: the sources unpacked in DIR as someone would build from a release tarball:
# the `git archive` tarball of such a checkout; outside git, a copy.
tarball() {
  local dest=$1
  mkdir -p "$dest"
  if [ "$in_git" = yes ]; then
    checkout "$tmp/checkout"
    git -C "$tmp/checkout" archive --format=tar.gz --prefix=twoforms/ HEAD >"$tmp/twoforms.tar.gz"
    tar -xzf "$tmp/twoforms.tar.gz" --no-same-owner --no-same-permissions --strip-components=1 -C "$dest"
  else
    tar -C "$source_dir" --exclude='./build*' -c . |
      tar -x --no-same-owner --no-same-permissions -C "$dest"
  fi
}

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -SVersion)
arch=$(dpkg --print-architecture)
made=("twoforms_${version}_$arch.deb" "twoforms-dbgsym_${version}_$arch.deb"
  "twoforms_$version.dsc" "twoforms_$version.tar.xz")
for name in "${made[@]}"; do
  [ -f "$packages/$name" ] || { echo "reproducible-test: no $packages/$name (scripts/package.sh)" >&2; exit 2; }
done

sources=$tmp/another/folder/src
echo "== the second build: tarball in $sources, umask 077, TZ=Pacific/Kiritimati, LC_ALL=C"
if ! (
  umask 077
  unset SOURCE_DATE_EPOCH
  export TZ=Pacific/Kiritimati LC_ALL=C
  tarball "$sources"
  "$sources/scripts/package.sh" "$tmp/out"
) >"$tmp/build.log" 2>&1; then
  tail -n 40 "$tmp/build.log" >&2
  echo "FAIL: the second build" >&2
  exit 1
fi

# diff_view FIRST SECOND COMMAND...: where two files differ, as COMMAND FILE shows them.
diff_view() {
  local first=$1 second=$2
  shift 2
  diff -u --label "first: $*" --label "second: $*" <(TZ=UTC "$@" "$first" 2>&1) \
    <(TZ=UTC "$@" "$second" 2>&1) >&2 || true
}
for name in "${made[@]}"; do
  first=$packages/$name second=$tmp/out/$name
  if [ ! -f "$second" ]; then
    fail "the second build made no $name"
  elif cmp -s "$first" "$second"; then
    echo "identical: $(sha256sum "$first" | cut -d' ' -f1)  $name"
  else
    fail "the two builds' $name differ:"$'\n'"$(sha256sum "$first" "$second")"
    case $name in
    *.deb)
      # Where: the ar members, the control fields, the files' metadata and their contents.
      diff_view "$first" "$second" ar tv
      diff_view "$first" "$second" dpkg-deb -I
      diff_view "$first" "$second" dpkg-deb -c
      rm -rf "$tmp/x1" "$tmp/x2"
      mkdir "$tmp/x1" "$tmp/x2"
      dpkg-deb -x "$first" "$tmp/x1" && dpkg-deb -x "$second" "$tmp/x2"
      diff -r "$tmp/x1" "$tmp/x2" >&2 || true
      ;;
    *.tar.xz) diff_view "$first" "$second" tar -tvJf ;;
    *) diff_view "$first" "$second" cat ;;
    esac
  fi
done

# Unasked, the timestamps are the date of the changelog's latest entry, never a commit's.
epoch=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -STimestamp)
wanted=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
for deb in "$packages/${made[0]}" "$tmp/out/${made[0]}" "$packages/${made[1]}" "$tmp/out/${made[1]}"; do
  dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv | awk '{ print $4 " " $5 }' | sort -u >"$tmp/times"
  [ "$(cat "$tmp/times")" = "$wanted" ] ||
    fail "$deb: the files' times are not the changelog's ($wanted): $(tr '\n' ' ' <"$tmp/times")"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s)" >&2
  exit 1
fi
echo "two builds, the same packages (${SECONDS}s)"
