#!/bin/bash
# Builds the package twice with scripts/package.sh, each time from a fresh copy of the
# sources in another folder, under another umask, time zone and locale, at another time,
# with SOURCE_DATE_EPOCH unset, and compares the two .debs byte for byte. From a git
# checkout, the first copy is a checkout and the second the `git archive` tarball of the same
# tree, committed anew at another time. On a difference it shows where the two differ. Also
# checks that the timestamps in the package are the date of the changelog's latest entry.
# Usage: reproducible-test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 1 ]; then
  echo "usage: $0 SOURCE_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
need_tools reproducible-test git tar cmp dpkg-deb dpkg-parsechangelog

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-reproducible.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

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
  if [ "$in_git" = yes ]; then
    git clone --quiet --shared --no-checkout "$source_dir" "$dest"
    git -C "$dest" -c advice.detachedHead=false checkout --quiet \
      "$(git -C "$source_dir" rev-parse HEAD)"
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      tar --null -T - --ignore-failed-read -c) |
      tar -x --no-same-owner --no-same-permissions -C "$dest"
    git -C "$dest" add -A
    git -C "$dest" -c user.name=test -c user.email=test@example.org commit --quiet \
      --allow-empty -m "the sources as they stand"
  else
    mkdir -p "$dest"
    tar -C "$source_dir" --exclude='./build*' -c . |
      tar -x --no-same-owner --no-same-permissions -C "$dest"
  fi
}

# tarball DIR: the `git archive` tarball of the first build's checkout unpacked in DIR, as
# someone would build from a release tarball; outside git, another copy.
tarball() {
  local dest=$1
  if [ "$in_git" = yes ]; then
    mkdir -p "$dest"
    git -C "$tmp/a/twoforms" archive --format=tar.gz --prefix=twoforms/ HEAD >"$tmp/twoforms.tar.gz"
    tar -xzf "$tmp/twoforms.tar.gz" --no-same-owner --no-same-permissions --strip-components=1 -C "$dest"
  else
    checkout "$dest"
  fi
}

# build NAME UMASK TZ LOCALE COPY SOURCES: puts the sources in SOURCES with COPY (checkout
# or tarball) and packages them; leaves the .deb's path in $tmp/NAME.path.
build() {
  local name=$1 mask=$2 zone=$3 locale=$4 copy=$5 sources=$6
  echo "== build $name: $copy in $sources, umask $mask, TZ=$zone, LC_ALL=$locale (at ${SECONDS}s)"
  if ! (
    umask "$mask"
    unset SOURCE_DATE_EPOCH
    export TZ=$zone LC_ALL=$locale
    "$copy" "$sources"
    "$sources/scripts/package.sh" "$tmp/$name-out"
  ) >"$tmp/$name.log" 2>&1; then
    tail -n 40 "$tmp/$name.log" >&2
    fail "build $name"
    return 1
  fi
  tail -n 1 "$tmp/$name.log" >"$tmp/$name.path"
}

build first 022 UTC C.UTF-8 checkout "$tmp/a/twoforms" || exit 1
sleep 1
build second 077 Pacific/Kiritimati C tarball "$tmp/another/folder/src" || exit 1
first=$(cat "$tmp/first.path") second=$(cat "$tmp/second.path")

if [ "$(basename "$first")" != "$(basename "$second")" ]; then
  fail "different file names: $(basename "$first"), $(basename "$second")"
elif cmp -s "$first" "$second"; then
  echo "identical: $(sha256sum "$first" | cut -d' ' -f1)  $(basename "$first")"
else
  fail "the two packages differ:"$'\n'"$(sha256sum "$first" "$second")"
  # Where: the ar members, the control fields, the files' metadata and their contents.
  for view in "ar tv" "dpkg-deb -I" "dpkg-deb -c" "dpkg-deb -f"; do
    diff -u --label "first: $view" --label "second: $view" \
      <(cd "$(dirname "$first")" && TZ=UTC $view "$(basename "$first")" 2>&1) \
      <(cd "$(dirname "$second")" && TZ=UTC $view "$(basename "$second")" 2>&1) >&2 || true
  done
  mkdir "$tmp/x1" "$tmp/x2"
  dpkg-deb -x "$first" "$tmp/x1" && dpkg-deb -x "$second" "$tmp/x2"
  diff -r "$tmp/x1" "$tmp/x2" >&2 || true
fi

# Unasked, the timestamps are the date of the changelog's latest entry, never a commit's.
epoch=$(dpkg-parsechangelog -l "$source_dir/data/deb/changelog" -STimestamp)
wanted=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
for deb in "$first" "$second"; do
  dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv | awk '{ print $4 " " $5 }' | sort -u >"$tmp/times"
  [ "$(cat "$tmp/times")" = "$wanted" ] ||
    fail "$(basename "$(dirname "$deb")"): the files' times are not the changelog's ($wanted): $(tr '\n' ' ' <"$tmp/times")"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s)" >&2
  exit 1
fi
echo "two builds, one package (${SECONDS}s)"
