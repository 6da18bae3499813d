#!/bin/bash
# What the serving script refuses before it starts anything, each in one line that says why
# and what to do: broadwayd missing, a base folder where another user could swap the launch
# folder (the folder itself or one above it, by mode or by owner), a socket path too long
# for a Unix socket, a system with no private network namespace unless the user accepts a
# shared display. The limits themselves are served: a base of 63 bytes, a sticky one.
# Usage: refusals-test.sh PROGRAM GATE SERVE_SCRIPT
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

serving_test_arguments refusals-test "$@"
need_tools refusals-test broadwayd setsid

# Under /tmp, whose sticky bit keeps each user's entries hers; the test folder is the
# owner's, 0755. The socket path's length counts from here, so it must be short.
tmp=$(mktemp -d /tmp/tf-refusals.XXXXXX) || exit 2
chmod 755 "$tmp"
pgroups=()
failures=0
run_at_exit stop_groups_and_remove_tmp

serving_environment "${TMPDIR:-/tmp}"

# A PATH like the system's, without some commands, or with them failing.
# farm NAME WITHOUT...: $tmp/NAME holds a link to every command but those.
farm() {
  local name=$1 f
  shift
  mkdir -p "$tmp/$name"
  for f in /usr/local/bin/* /usr/bin/* /usr/sbin/* /bin/* /sbin/*; do
    [ -e "$f" ] && [ ! -e "$tmp/$name/${f##*/}" ] || continue
    [[ " $* " == *" ${f##*/} "* ]] || ln -s "$f" "$tmp/$name/"
  done
}

# refused WHAT PATTERN [ENV...]: the script, run with ENV, ends with status 1 before it
# starts anything, its one line of stderr matching PATTERN (an extended regex), nothing on
# stdout and nothing made in the base folders.
refused() {
  local what=$1 pattern=$2 status before after
  shift 2
  before=$(find "$tmp" -name 'twoforms-browser.*' | wc -l)
  env "$@" "$serve" "$program" "$gate" </dev/null >"$tmp/out" 2>"$tmp/err"
  status=$?
  after=$(find "$tmp" -name 'twoforms-browser.*' | wc -l)
  if [ "$status" -eq 1 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] && grep -Eq -- "$pattern" "$tmp/err" &&
    [ ! -s "$tmp/out" ] && [ "$before" -eq "$after" ]; then
    ok "$what: refused in one line: $(cat "$tmp/err")"
  else
    fail "$what: status $status, stderr '$(cat "$tmp/err")', stdout '$(cat "$tmp/out")'," \
      "launch folders $before then $after"
  fi
}

# served WHAT [ENV...]: the script, run with ENV, prints its address; then it is stopped.
# Sets $err to what it said on stderr.
served() {
  local what=$1 out=$tmp/served.out
  shift
  : >"$out"
  setsid env "$@" "$serve" "$program" "$gate" </dev/null >"$out" 2>"$tmp/served.err" &
  local group=$!
  pgroups+=("$group")
  if printed_address "$out" >/dev/null; then
    ok "$what: served"
  else
    fail "$what: not served: $(cat "$tmp/served.err")"
  fi
  stop_group "$group"
  wait "$group" 2>/dev/null
  err=$(cat "$tmp/served.err")
}

# --- broadwayd missing: said at once, with the package to install.
farm no-broadwayd broadwayd
refused "broadwayd missing" "^serve-browser: broadwayd is not installed; .*package libgtk-3-bin" \
  PATH="$tmp/no-broadwayd" TMPDIR="$tmp"

# --- Base folders. Each table row: what, its mode, the pattern said.
mkdir -m 777 "$tmp/open"
mkdir -m 770 "$tmp/group"
mkdir -m 1777 "$tmp/sticky"
mkdir -m 777 "$tmp/open-above"
mkdir -m 700 "$tmp/open-above/mine"
mkdir -m 777 "$tmp/runtime"
mkdir -m 700 "$tmp/private"
ln -s "$tmp/open" "$tmp/link-to-open"
not_sticky="may be written in by other users and is not sticky"
refused "TMPDIR of mode 0777" "TMPDIR \\($tmp/open\\) $not_sticky \\(mode 0777\\).*; set TMPDIR to" \
  TMPDIR="$tmp/open"
refused "TMPDIR of mode 0770" "TMPDIR \\($tmp/group\\) $not_sticky \\(mode 0770\\)" \
  TMPDIR="$tmp/group"
refused "a TMPDIR of mode 0700 in a folder of mode 0777" \
  "$tmp/open-above, on the way to TMPDIR \\($tmp/open-above/mine\\), $not_sticky" \
  TMPDIR="$tmp/open-above/mine"
refused "TMPDIR a link to a folder of mode 0777" "$not_sticky \\(mode 0777\\)" \
  TMPDIR="$tmp/link-to-open"
refused "XDG_RUNTIME_DIR of mode 0777" \
  "XDG_RUNTIME_DIR \\($tmp/runtime\\) $not_sticky.*; unset XDG_RUNTIME_DIR and set TMPDIR to" \
  XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/private"
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 755 "$tmp/theirs"
  chown nobody "$tmp/theirs"
  refused "TMPDIR of another user" "TMPDIR \\($tmp/theirs\\) belongs to user nobody, who could" \
    TMPDIR="$tmp/theirs"
else
  echo "ok - # SKIP TMPDIR of another user: needs root"
fi
served "a sticky TMPDIR of mode 1777" TMPDIR="$tmp/sticky"

# --- A TMPDIR through a link, which its owner (another user, when root) may point elsewhere
# at any time: resolved once, so the launch's folder is made where the link led, and stopping
# removes that folder, not whatever the link leads to by then.
mkdir -m 700 "$tmp/linked" "$tmp/decoy"
ln -s "$tmp/linked" "$tmp/link-to-mine"
[ "$(id -u)" -ne 0 ] || chown -h nobody "$tmp/link-to-mine"
setsid env TMPDIR="$tmp/link-to-mine" "$serve" "$program" "$gate" </dev/null >"$tmp/link.out" \
  2>"$tmp/link.err" &
group=$!
pgroups+=("$group")
launch=
if printed_address "$tmp/link.out" >/dev/null; then
  launch=$(find "$tmp/linked" -maxdepth 1 -name 'twoforms-browser.*')
  mkdir "$tmp/decoy/${launch##*/}"
  ln -sfn "$tmp/decoy" "$tmp/link-to-mine"
fi
stop_group "$group"
wait "$group" 2>/dev/null
if [ -n "$launch" ] && [ ! -e "$launch" ] && [ -d "$tmp/decoy/${launch##*/}" ]; then
  ok "a TMPDIR through a link: the launch's folder made and removed where the link first led"
else
  fail "a TMPDIR through a link: launch folder '$launch', left in the folder: '$(ls "$tmp/linked")'," \
    "in the decoy: '$(ls "$tmp/decoy")', said '$(cat "$tmp/link.err")'"
fi

# --- The socket path: 107 bytes at most, so a base of 63 bytes; one more is refused.
long=$tmp/
while [ "${#long}" -lt 63 ]; do long+=x; done
mkdir -m 700 "$long" "${long}y"
served "a TMPDIR of 63 bytes (broadwayd's socket: 107)" TMPDIR="$long"
refused "a TMPDIR of 64 bytes" \
  "broadwayd's socket would be 108 bytes long under TMPDIR \\(${long}y\\), over the 107 .*at most 63 bytes" \
  TMPDIR="${long}y"

# --- No private network namespace: refused unless a shared display is accepted, and then
# the warning says what it opens.
farm no-namespace unshare
printf '#!/bin/sh\nexit 1\n' >"$tmp/no-namespace/unshare"
chmod 755 "$tmp/no-namespace/unshare"
opens="show windows of her own in your page and read what you type into them"
refused "no private network namespace" "^serve-browser: this system allows no private .*$opens; set TWOFORMS_BROWSER_SHARED_DISPLAY=1" \
  PATH="$tmp/no-namespace" TMPDIR="$tmp/private"
served "no private network namespace, TWOFORMS_BROWSER_SHARED_DISPLAY=1" \
  PATH="$tmp/no-namespace" TMPDIR="$tmp/private" TWOFORMS_BROWSER_SHARED_DISPLAY=1
[[ "$err" == "serve-browser: warning: no private network namespace here, so any local user can reach broadwayd's display socket, $opens" ]] &&
  ok "the shared display's warning says what it opens" || fail "the shared display's warning: '$err'"

[ "$failures" -eq 0 ]
