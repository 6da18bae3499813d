#!/bin/bash
# Runs the desktop, AppStream and man-page validators on the data files (the icons from data/,
# the desktop entry, metainfo and man pages as configure made them from their templates), and
# checks that they agree with each other and with debian/: the changelog's latest entry, the
# description in debian/control; and that what debian/control says of who makes twoforms and
# what it is (maintainer, home page, description) is written there alone.
# Usage: validate.sh SOURCE_DIR GENERATED_DATA_DIR VERSION
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE_DIR GENERATED_DATA_DIR VERSION" >&2
  exit 2
fi
source_dir=$1 made=$2 version=$3
data=$source_dir/data
counting_problems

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

need_tools validate desktop-file-validate appstreamcli groff man lexgrog dpkg-parsechangelog

# --- Validators. desktop-file-validate prints only problems (hints included).
if clean desktop-file-validate desktop-file-validate "$made/twoforms.desktop"; then
  [ -z "$out" ] || fail "desktop-file-validate is not silent:"$'\n'"$out"
fi
# The metainfo follows AppStream 1.0, which wants a <developer>.
metainfo=$(find "$made" -maxdepth 1 -name '*.metainfo.xml')
if clean appstreamcli appstreamcli validate --no-net --pedantic "$metainfo"; then
  notes=$(appstream_notes <<<"$out")
  [ -z "$notes" ] || fail "appstreamcli validate (AppStream $(appstream_version)):"$'\n'"$notes"
fi
for page in twoforms twoforms-browser; do
  clean "groff -ww $page.1" groff -man -Tutf8 -ww -z "$made/$page.1"
  clean "man -l $page.1" man --warnings -l "$made/$page.1"
  # lexgrog reads the NAME section as mandb does; without it whatis/apropos find nothing.
  if clean "lexgrog $page.1" lexgrog "$made/$page.1"; then
    [[ $out == *"\"$page - "* ]] || fail "$page.1: NAME section not indexable: $out"
  fi
done

# --- Agreement between the files. Each row: what, the value found, the value wanted.
entry() { sed -n "s/^$1=//p" "$made/twoforms.desktop"; }
meta() { sed -n "s:.*<$1[^>]*>\(.*\)</$1>.*:\1:p" "$metainfo" | head -n 1; }
release=$(sed -n 's/.*<release version="\([^"]*\)" date="\([^"]*\)".*/\1 \2/p' "$metainfo" | head -n 1)
man_head() { sed -n 's/^\.TH \([^ ]*\) \([0-9]\) "\([^"]*\)" "\([^"]*\)".*/\1 \2 \3 \4/p' "$made/$1.1"; }
debian=$source_dir/debian
changelog=$debian/changelog
# The description in debian/control: its synopsis, and its long text's first line.
summary=$(sed -n '/^Package: twoforms$/,/^$/s/^Description: //p' "$debian/control")
title="$(tr '[:lower:]' '[:upper:]' <<<"${summary:0:1}")${summary:1}"
long_start=$(sed -n '/^Package: twoforms$/,/^$/{/^Description: /{n;p}}' "$debian/control" | sed 's/^ //')
released=$(TZ=UTC date -d "@$(dpkg-parsechangelog -l "$changelog" -STimestamp)" +%F)
icon=$(entry Icon)
rows=(
  "desktop Exec|$(entry Exec)|twoforms"
  "desktop StartupWMClass (the program's window class)|$(entry StartupWMClass)|twoforms"
  "desktop Type|$(entry Type)|Application"
  "desktop Comment (debian/control's synopsis)|$(entry Comment)|$title"
  "metainfo summary (debian/control's synopsis)|$(meta summary)|$title"
  "metainfo description (debian/control's)|$(grep -c -F "$long_start" "$metainfo")|1"
  "twoforms.1 NAME (debian/control's synopsis)|$(sed -n '/^\.SH NAME/{n;p}' "$made/twoforms.1")|twoforms \\- $summary"
  "twoforms.1 description (debian/control's)|$(grep -c -F "$long_start" "$made/twoforms.1")|1"
  "metainfo file named after its id|$(basename "$metainfo")|$(meta id).metainfo.xml"
  "metainfo launchable|$(meta launchable)|twoforms.desktop"
  "metainfo binaries|$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo" | tr '\n' ' ')|twoforms twoforms-browser "
  "metainfo latest release (the changelog's)|$release|$version $released"
  "changelog's latest version|$(dpkg-parsechangelog -l "$changelog" -SVersion)|$version"
  "twoforms.1 head|$(man_head twoforms)|TWOFORMS 1 $released twoforms $version"
  "twoforms-browser.1 head|$(man_head twoforms-browser)|TWOFORMS-BROWSER 1 $released twoforms $version"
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

# Who makes twoforms, and what it is, is written once, in debian/control; the changelog's
# entries keep the maintainer who signed each. Anything else in the sources that names the
# address or the home page, or gives the description, has copied it instead of taking it from
# there. (README.md tells it in its own words.)
address=$(sed -n 's/^Maintainer: .*<\(.*\)>$/\1/p' "$debian/control")
homepage=$(sed -n 's/^Homepage: //p' "$debian/control")
if [ -z "$address" ] || [ -z "$homepage" ] || [ -z "$summary" ] || [ -z "$long_start" ]; then
  fail "debian/control: no maintainer address, home page or description found"
else
  if ! files=$(git -C "$source_dir" ls-files 2>/dev/null) || [ -z "$files" ]; then
    files=$(cd "$source_dir" && find . -type f ! -path './build*' ! -path './.git/*' -printf '%P\n')
  fi
  mapfile -t files <<<"$files"
  copies=$(cd "$source_dir" && grep -lF -e "$address" -e "$homepage" -e "$summary" \
    -e "$long_start" -- "${files[@]}" 2>/dev/null | grep -vxF -e debian/control -e debian/changelog) || true
  [ -z "$copies" ] || fail "what debian/control says is written again in: $(tr '\n' ' ' <<<"$copies")"
  for file in "$metainfo" "$made/twoforms.1" "$made/twoforms-browser.1"; do
    grep -qF "$homepage" "$file" || fail "$(basename "$file") does not name the home page $homepage"
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s)" >&2
  exit 1
fi
echo "desktop entry, metainfo, man pages and icons: clean and consistent"
