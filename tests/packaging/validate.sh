#!/bin/bash
# Runs the desktop, AppStream and man-page validators on the sources in data/, and checks
# that the desktop entry, the metainfo and the program agree with each other.
# Usage: validate.sh DATA_DIR VERSION
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 DATA_DIR VERSION" >&2
  exit 2
fi
data=$1 version=$2
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# clean NAME COMMAND...: COMMAND must succeed with nothing on stderr; its standard
# output is left in $out.
clean() {
  local name=$1 status
  shift
  out=$("$@" 2>"$tmp/err")
  status=$?
  if [ "$status" -ne 0 ] || [ -s "$tmp/err" ]; then
    fail "$name (exit $status)"
    { [ "$status" -eq 0 ] || printf '%s\n' "$out"; cat "$tmp/err"; } |
      sed '/^$/d; s/^/    /' >&2
    return 1
  fi
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-validate.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C.UTF-8 MANWIDTH=80

for tool in desktop-file-validate appstreamcli groff man lexgrog; do
  command -v "$tool" >/dev/null 2>&1 || { echo "validate: '$tool' not found" >&2; exit 2; }
done

# --- Validators. desktop-file-validate prints only problems (hints included).
if clean desktop-file-validate desktop-file-validate "$data/twoforms.desktop"; then
  [ -z "$out" ] || fail "desktop-file-validate is not silent:"$'\n'"$out"
fi
clean appstreamcli appstreamcli validate --no-net "$data/twoforms.metainfo.xml"
clean "groff -ww" groff -man -Tutf8 -ww -z "$data/twoforms.1"
clean "man -l" man --warnings -l "$data/twoforms.1"
# lexgrog reads the NAME section as mandb does; without it whatis/apropos find nothing.
if clean lexgrog lexgrog "$data/twoforms.1"; then
  [[ $out == *'"twoforms - '* ]] || fail "man page NAME section not indexable: $out"
fi

# --- Agreement between the files. Each row: what, the value found, the value wanted.
entry() { sed -n "s/^$1=//p" "$data/twoforms.desktop"; }
meta() { sed -n "s:.*<$1[^>]*>\(.*\)</$1>.*:\1:p" "$data/twoforms.metainfo.xml" | head -n 1; }
release=$(sed -n 's/.*<release version="\([^"]*\)" date="\([^"]*\)".*/\1 \2/p' \
  "$data/twoforms.metainfo.xml" | head -n 1)
man_title=$(sed -n 's/^\.TH \([^ ]*\) \([0-9]\) .*/\1 \2/p' "$data/twoforms.1")
icon=$(entry Icon)
rows=(
  "desktop Exec|$(entry Exec)|twoforms"
  "desktop StartupWMClass (the program's window class)|$(entry StartupWMClass)|twoforms"
  "desktop Type|$(entry Type)|Application"
  "metainfo launchable|$(meta launchable)|twoforms.desktop"
  "metainfo binary|$(meta binary)|twoforms"
  "metainfo first release|$release|$version 2026-12-15"
  "man page title and section|$man_title|TWOFORMS 1"
  "scalable icon for Icon=$icon|$([ -f "$data/icons/$icon.svg" ] && echo present)|present"
)
for size in 16 32 48 64 128 256; do
  png="$data/icons/${size}x${size}/$icon.png"
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  dims=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null |
    awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }')
  rows+=("PNG icon $png|$dims|${size}x${size}")
done
for row in "${rows[@]}"; do
  IFS='|' read -r what found wanted <<<"$row"
  [ "$found" = "$wanted" ] || fail "$what: found '$found', wanted '$wanted'"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s)" >&2
  exit 1
fi
echo "desktop entry, metainfo, man page and icons: clean and consistent"
