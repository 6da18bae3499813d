#!/bin/bash
# The test display's wrapper and its polling: a wait whose server is gone ends at once
# instead of sitting out its deadline, and says why.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib/processes.sh
source "$here/../../scripts/lib/processes.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/wrapper-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "not ok - $*" >&2
  failures=$((failures + 1))
}

# --- poll_until: how many times it asks, by what the command answers in turn.
# answers: the command's statuses, one per call, the last repeated.
answers=() calls=0
answer() {
  local i=$((calls < ${#answers[@]} ? calls : ${#answers[@]} - 1))
  calls=$((calls + 1))
  return "${answers[$i]}"
}
calls_until_done() {
  local status=0
  read -ra answers <<<"$1"
  calls=0
  poll_until 10 answer || status=$?
  echo "$status $calls"
}
# Each row: the answers | poll_until's status and the number of calls.
while IFS='|' read -r answers want; do
  got=$(calls_until_done "$answers")
  [ "$got" = "${want# }" ] ||
    fail "poll_until on answers '$answers': status and calls '$got', want '${want# }'"
done <<'ROWS'
0 | 0 1
1 1 0 | 0 3
2 | 2 1
1 1 2 | 2 3
ROWS

# --- The wrapper with an X server that dies before it reports a display.
mkdir "$tmp/bin"
cat >"$tmp/bin/Xvfb" <<'FAKE'
#!/bin/sh
echo "fake Xvfb: no screen for you" >&2
exit 1
FAKE
# Counts the wrapper's pauses between polls (0.05 s each): 200 fill its 10 s deadline.
cat >"$tmp/bin/sleep" <<FAKE
#!/bin/sh
echo >>"$tmp/sleeps"
exec /bin/sleep "\$@"
FAKE
chmod +x "$tmp/bin/Xvfb" "$tmp/bin/sleep"
: >"$tmp/sleeps"

status=0
PATH="$tmp/bin:$PATH" "$here/with-test-display.sh" true 2>"$tmp/stderr" || status=$?
[ "$status" -eq 2 ] || fail "wrapper status $status with a dead X server, want 2"
grep -q 'Xvfb did not report a display' "$tmp/stderr" || fail "no reason given: $(cat "$tmp/stderr")"
grep -q 'fake Xvfb: no screen for you' "$tmp/stderr" || fail "the server's log was not shown"
sleeps=$(wc -l <"$tmp/sleeps")
[ "$sleeps" -lt 20 ] || fail "the wrapper kept polling a dead server ($sleeps pauses)"

[ "$failures" -eq 0 ] && echo "ok - wrapper and poll_until"
exit $((failures > 0))
