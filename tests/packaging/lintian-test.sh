#!/bin/bash
# Holds the packages that scripts/package.sh made to Debian's standards: lintian reports no
# tag on the .changes (source, binary, -dbgsym and .buildinfo; pedantic, info and
# experimental included) but the one a first upload cannot avoid; the packaged binaries carry
# every hardening feature and their debug information is in the -dbgsym package; the
# copyright file and the changelog agree with the sources.
# Usage: lintian-test.sh SOURCE_DIR PACKAGE_DIR (PACKAGE_DIR: package.sh's OUTDIR)
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR PACKAGE_DIR" >&2
  exit 2
fi
source_dir=$1 packages=$2
need_tools lintian-test lintian readelf dpkg-deb dpkg-parsechangelog

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-lintian.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
counting_problems

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -SVersion)
arch=$(dpkg --print-architecture)
changes=$packages/twoforms_${version}_$arch.changes
deb=$packages/twoforms_${version}_$arch.deb
dbgsym=$packages/twoforms-dbgsym_${version}_$arch.deb
for file in "$changes" "$deb" "$dbgsym" "$packages/twoforms_${version}_$arch.buildinfo" \
  "$packages/twoforms_$version.dsc"; do
  [ -f "$file" ] || { echo "lintian-test: no $file (scripts/package.sh $packages)" >&2; exit 2; }
done
echo "packages: $(sed -n '/^Files:/,/^[^ ]/s/^ .* //p' "$changes" | tr '\n' ' ')"

# --- lintian. Every tag it can show counts but initial-upload-closes-no-bugs: a first upload
# closes the bug that asks for the package, and this one has none. Its own exit status only
# tells whether it ran.
status=0
lintian --pedantic --display-info --display-experimental --fail-on none "$changes" \
  >"$tmp/lintian.out" 2>"$tmp/lintian.err" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$tmp/lintian.err" >&2
  fail "lintian did not run (exit $status)"
elif grep -E '^[EWIPX]: ' "$tmp/lintian.out" | grep -Ev ': initial-upload-closes-no-bugs$' \
  >"$tmp/tags"; then
  sed 's/^/    /' "$tmp/tags" >&2
  fail "lintian reports $(wc -l <"$tmp/tags") tag(s)"
fi

# --- The packaged binaries' hardening, read from their ELF headers as hardening-check does,
# and their debug information, which the -dbgsym package holds under their build ids.
dpkg-deb -x "$deb" "$tmp/root"
dpkg-deb -x "$dbgsym" "$tmp/dbgsym"
# Each row: the feature; the readelf output that shows it; the pattern that shows it.
rows=(
  "position independent executable (PIE);dynamic;FLAGS_1.* PIE"
  "read-only relocations (relro);segments;GNU_RELRO"
  "immediate binding (bind now);dynamic;BIND_NOW|FLAGS_1.* NOW"
  "stack protector;symbols; __stack_chk_fail(@|$)"
  "fortified functions (_FORTIFY_SOURCE);symbols; __[a-z0-9_]+_chk(@|$)"
)
for binary in usr/bin/twoforms usr/libexec/twoforms/twoforms_gate; do
  readelf -lW "$tmp/root/$binary" >"$tmp/segments"
  readelf -dW "$tmp/root/$binary" >"$tmp/dynamic"
  readelf --dyn-syms -W "$tmp/root/$binary" >"$tmp/symbols"
  for row in "${rows[@]}"; do
    IFS=';' read -r feature output pattern <<<"$row"
    grep -qE "$pattern" "$tmp/$output" || fail "$binary lacks $feature"
  done
  readelf -SW "$tmp/root/$binary" | grep -q ' \.debug_info ' && fail "$binary is not stripped"
  id=$(readelf -nW "$tmp/root/$binary" | sed -n 's/.*Build ID: *//p')
  debug=$tmp/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  if [ -z "$id" ]; then
    fail "$binary has no build id"
  elif [ ! -f "$debug" ]; then
    fail "the -dbgsym package has no ${debug#"$tmp/dbgsym/"} for $binary"
  else
    readelf -SW "$debug" | grep -q ' \.debug_info ' || fail "$debug holds no debug information"
  fi
done

# --- The documentation files against the sources. DEP-5 calls the MIT licence Expat.
doc=$tmp/root/usr/share/doc/twoforms
licence=$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' \
  "$tmp/root/usr/share/metainfo/"*.metainfo.xml)
first_licence=$(sed -n 's/^License: *//p' "$doc/copyright" 2>/dev/null | head -n 1) || true
[ "$first_licence:$licence" = Expat:MIT ] ||
  fail "copyright names licence '$first_licence', metainfo '$licence' (wanted Expat and MIT)"
head -n 1 "$doc/copyright" 2>/dev/null |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
# Its licence text and copyright line are LICENSE's.
awk 'text; prev == "" && $0 == "License: Expat" { text = 1 } { prev = $0 }' "$doc/copyright" |
  sed 's/^ //; s/^\.$//' >"$tmp/licence"
sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | sed '1{/^$/d}' >"$tmp/LICENSE.text"
diff -u "$tmp/LICENSE.text" "$tmp/licence" >&2 || fail "the copyright file's licence is not LICENSE's text"
holder=$(sed -n '/^Files: \*$/,/^$/s/^Copyright: *//p' "$doc/copyright")
grep -qxF "Copyright (c) $holder" "$source_dir/LICENSE" ||
  fail "LICENSE has no line 'Copyright (c) $holder' as debian/copyright says"
logged=$(gzip -dc "$doc/changelog.gz" 2>/dev/null | dpkg-parsechangelog -l- -SVersion 2>/dev/null) || true
[ "$logged" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "changelog's latest version '$logged' is not the package's $(dpkg-deb -f "$deb" Version)"

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s)" >&2
  exit 1
fi
echo "lintian: no tags; hardened, with its debug information in -dbgsym; copyright and" \
  "changelog agree with the sources"
