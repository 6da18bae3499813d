#!/bin/bash
# Another user swaps the owner's launch folder for one of hers, with a socket of her own
# where the gate looks for broadwayd's: the owner's next page and WebSocket reach nothing of
# hers. First the serving script refuses the base folder she could do it in; then, as if
# the base had been opened to her after the launch began (which no check at the start can
# see), she does it, and only the gate's own check on who listens at the socket is left.
# The owner is an ordinary user too, so that broadwayd runs in a user namespace of its own,
# as it does for anyone but root. Both users exist only in this test's own mount namespace,
# named in its copies of /etc/passwd and /etc/group (needs root).
# Usage: swap-test.sh PROGRAM GATE SERVE_SCRIPT
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
# A mount namespace of its own, for the two users' entries.
in_private_mounts "$0" "$@"

serving_test_arguments swap-test "$@"
python=/usr/bin/python3
if [ "$(id -u)" -ne 0 ]; then
  echo "swap-test: needs root, to make another user" >&2
  exit 77
fi
need_tools swap-test broadwayd "$python" runuser

# The test directory is open to others (0755), so that she reaches the base folder in it.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-swap-test.XXXXXX") || exit 2
chmod 755 "$tmp"
base=$tmp/base
mkdir -m 777 "$base"
install -m 644 "$here/gate/swap.py" "$here/gate/http_checks.py" "$here/gate/results.py" "$tmp/"
pgroups=()
failures=0

run_at_exit stop_groups_and_remove_tmp

serving_environment "$base"

owner=tfowner$$ her=tfswap$$
name_users "$tmp" "$owner" "$her" ||
  { echo "swap-test: no mount namespace of its own to name two users in: skipped"; exit 77; }
as_owner() { runuser -u "$owner" -- "$@"; }
as_her() { runuser -u "$her" -- "$@"; }
mkdir -p "$HOME"
chown "$owner" "$HOME" "$base"

# --- The serving script will not make its folder where she could swap it.
as_owner "$serve" "$program" "$gate" </dev/null >"$tmp/refused.out" 2>"$tmp/refused.log"
status=$?
said=$(cat "$tmp/refused.log")
if [ "$status" -eq 1 ] && [ "$(wc -l <"$tmp/refused.log")" -eq 1 ] &&
  [[ "$said" == *"TMPDIR ($base) may be written in by other users and is not sticky"*"set TMPDIR to"* ]] &&
  [ -z "$(ls -A "$base")" ] && [ ! -s "$tmp/refused.out" ]; then
  ok "a base folder of mode 0777 is refused in one line, with what to set, and nothing made in it"
else
  fail "in a base folder of mode 0777: status $status, said '$said', left '$(ls -A "$base")'"
fi

# --- A launch in the base while only its owner may write in it.
chmod 755 "$base"
# In a chroot (as test-in-debian.sh runs the tests) no ordinary user may make a user
# namespace, so the display side cannot have its own network namespace: the owner accepts a
# shared display there, which this test does not look at.
shared=()
runuser -u "$owner" -- unshare --net --pid --kill-child --map-current-user true 2>/dev/null || {
  shared=(TWOFORMS_BROWSER_SHARED_DISPLAY=1)
  echo "ok - # note: $owner may make no namespace here, so the display is shared"
}
setsid runuser -u "$owner" -- env "${shared[@]}" "$serve" "$program" "$gate" </dev/null \
  >"$tmp/serve.out" 2>"$tmp/serve.log" &
pgroups+=("$!")
if ! url=$(printed_address "$tmp/serve.out"); then
  cat "$tmp/serve.log" >&2
  echo "swap-test: no address printed" >&2
  exit 1
fi
own=${url#http://}
own=${own%%/*}
gate_pid=$(pgrep -s "${pgroups[0]}" -f "^$gate ")
socket=$(tr '\0' '\n' <"/proc/$gate_pid/cmdline" | sed -n 2p)
dir=${socket%/*}
broadwayd_pid=$(pgrep -s "${pgroups[0]}" -x broadwayd)
[ "$(readlink "/proc/$broadwayd_pid/ns/user")" != "$(readlink /proc/self/ns/user)" ] &&
  ok "broadwayd runs in a user namespace of its own" ||
  echo "ok - # SKIP broadwayd in a user namespace: this system allows none"
cookie=$(as_owner "$python" "$tmp/http_checks.py" --cookie "$url")
as_owner "$python" "$tmp/swap.py" owner "$own" "$cookie" served || fail "the owner before the swap"

# --- The base is opened to her; she moves the owner's folder away and puts hers in its
# place, with a socket of hers where broadwayd's was.
chmod 777 "$base"
if as_her mv -- "$dir" "$base/moved-away" && as_her mkdir -m 755 -- "$dir"; then
  ok "$her moved the owner's launch folder away and made her own under its name"
else
  fail "$her could not swap the launch folder"
fi
setsid runuser -u "$her" -- "$python" "$tmp/swap.py" hers "$socket" "$dir/report" \
  2>"$tmp/hers.log" &
hers_pid=$!
pgroups+=("$hers_pid")
poll_until 10 test -S "$socket" || fail "her socket did not appear"
[ "$(stat -c %U "$socket")" = "$her" ] && ok "the socket at $socket is hers" ||
  fail "the socket at $socket belongs to $(stat -c %U "$socket")"

# The owner's next page loads and WebSocket, with her own cookie at the same address.
as_owner "$python" "$tmp/swap.py" owner "$own" "$cookie" refused || fail "the owner after the swap"

# The gate did connect to her socket (so the swap worked) and sent her nothing.
kill -TERM -- "-$hers_pid" 2>/dev/null
poll_until 10 test -s "$dir/report" || fail "her listener wrote no report"
report=$(cat "$dir/report" 2>/dev/null)
if [[ "$report" =~ \"connections\":\ ([0-9]+),\ \"bytes\":\ ([0-9]+) ]] &&
  [ "${BASH_REMATCH[1]}" -ge 3 ] && [ "${BASH_REMATCH[2]}" -eq 0 ]; then
  ok "the gate connected to her socket ${BASH_REMATCH[1]} times and sent it nothing"
else
  fail "her listener's report: '$report'"
fi
grep -q "refused broadwayd's socket: user $(id -u "$her") listens there, not this gate's user $(id -u "$owner")" \
  "$tmp/serve.log" && ok "the gate logs whose socket it refused" ||
  fail "no refusal of $her's socket in the log: $(tail -n 3 "$tmp/serve.log")"
kill -0 "$gate_pid" 2>/dev/null && ok "the gate still runs" || fail "the gate ended"

[ "$failures" -eq 0 ]
