#!/usr/bin/env bash
# Generates UTF-8 locales for the tests into DIR with localedef. Programs find them through
# LOCPATH=DIR; the machine's installed locales, and its default one, stay as they are.
# Usage: make-locales.sh DIR NAME... (NAME as in /usr/share/i18n/locales, e.g. de_DE)
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 DIR NAME..." >&2
  exit 2
fi
dir=$1
shift
if ! command -v localedef >/dev/null 2>&1 || [ ! -d /usr/share/i18n/locales ]; then
  echo "make-locales: localedef and the locale sources are needed (package 'locales')" >&2
  exit 2
fi
mkdir -p "$dir"
for name in "$@"; do
  locale="$dir/$name.UTF-8"
  [ -f "$locale/LC_CTYPE" ] && continue
  # Built aside and moved in whole, so an interrupted run leaves no half locale.
  rm -rf "$locale.partial"
  localedef -i "$name" -f UTF-8 "$locale.partial"
  rm -rf "$locale"
  mv "$locale.partial" "$locale"
done
