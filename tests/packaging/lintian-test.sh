#!/bin/bash
# Builds the .deb from a build tree as scripts/package.sh does and holds it to Debian's
# standards: lintian reports no tag at all (pedantic, info and experimental included), the
# packaged binary carries every hardening feature, and the copyright file and changelog
# agree with the sources.
# Usage: lintian-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
source_dir=$1 build=$2
need_tools lintian-test lintian readelf dpkg-deb dpkg-parsechangelog

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-lintian.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

deb=$("$source_dir/cmake/make-deb.sh" "$build" "$tmp/out" | tail -n 1)
echo "package: $(basename "$deb")"

# --- lintian. Every tag it can show counts; its own exit status only tells whether it ran.
status=0
lintian --pedantic --display-info --display-experimental --fail-on none "$deb" \
  >"$tmp/lintian.out" 2>"$tmp/lintian.err" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$tmp/lintian.err" >&2
  fail "lintian did not run (exit $status)"
elif grep -E '^[EWIPX]: ' "$tmp/lintian.out" >"$tmp/tags"; then
  sed 's/^/    /' "$tmp/tags" >&2
  fail "lintian reports $(wc -l <"$tmp/tags") tag(s)"
fi

# --- The packaged binaries' hardening, read from their ELF headers as hardening-check does.
dpkg-deb -x "$deb" "$tmp/root"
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
done

# --- The documentation files against the sources.
doc=$tmp/root/usr/share/doc/twoforms
licence=$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' \
  "$tmp/root/usr/share/metainfo/"*.metainfo.xml)
first_licence=$(sed -n 's/^License: *//p' "$doc/copyright" 2>/dev/null | head -n 1) || true
[ "$first_licence" = "$licence" ] ||
  fail "copyright names licence '$first_licence', metainfo '$licence'"
head -n 1 "$doc/copyright" 2>/dev/null |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
# Its licence text is LICENSE's, as the copyright file's paragraph.
awk 'text; prev == "" && $0 == "License: MIT" { text = 1 } { prev = $0 }' "$doc/copyright" |
  sed 's/^ //; s/^\.$//' >"$tmp/licence"
sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | sed '1{/^$/d}' >"$tmp/LICENSE.text"
diff -u "$tmp/LICENSE.text" "$tmp/licence" >&2 || fail "the copyright file's licence is not LICENSE's text"
logged=$(gzip -dc "$doc/changelog.gz" 2>/dev/null | dpkg-parsechangelog -l- -SVersion 2>/dev/null) || true
[ "$logged" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "changelog's latest version '$logged' is not the package's $(dpkg-deb -f "$deb" Version)"

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s)" >&2
  exit 1
fi
echo "lintian: no tags; hardened; copyright and changelog agree with the sources"
