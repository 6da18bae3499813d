# shellcheck shell=bash
# What the packaging tests' scripts share: the serving script's own process helpers, and the
# checks that several of them make the same way. Sourced; defines functions only.
# shellcheck source=../../scripts/lib/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/processes.sh"

# need_tools NAME TOOL...: ends the test with status 2, naming the first TOOL not found.
need_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$name: '$tool' not found" >&2; exit 2; }
  done
}

# address_in FILE: the address a launch printed in FILE; false while there is none.
address_in() {
  [ -e "$1" ] && grep -Eo 'http://127(\.[0-9]+){3}:[0-9]+/\?token=[0-9a-f]+' "$1"
}

# printed_address FILE: the address a launch prints in FILE, waiting up to 20 s for it.
printed_address() {
  poll_until 20 address_in "$1" >/dev/null && address_in "$1"
}

# session_pid LEADER PATTERN: the pid of the process in LEADER's session whose command line
# matches PATTERN, waiting up to 10 s for it: a launch prints its address once its gate runs,
# which may be before the program started beside it is past its exec.
session_pid() {
  poll_until 10 pgrep -s "$1" -f "$2" >/dev/null && pgrep -s "$1" -f "$2"
}

# appstream_notes: of appstreamcli's validation output on stdin, the notes that count.
# AppStream 0.16 (Debian 12) does not know the <developer> element that 1.0 wants and notes
# it once; that note alone passes, and only there.
appstream_notes() {
  local allowed='^$'
  dpkg --compare-versions "$(appstream_version)" ge 1.0 ||
    allowed='^ *I: [^ ]+:[0-9]+: unknown-tag developer$'
  grep -E '^ *[EWIP]: ' | grep -Ev "$allowed"
}
appstream_version() { appstreamcli --version | sed -n 's/^AppStream version: *//p'; }

# stop_groups_and_remove_tmp: a test's clean-up, for run_at_exit: stops every group that its
# pgroups array names, waits for them, and removes its $tmp.
stop_groups_and_remove_tmp() {
  trap - EXIT INT TERM HUP
  stop_all_groups
  wait 2>/dev/null
  # shellcheck disable=SC2154 # the sourcing test sets tmp
  rm -rf "$tmp"
}

# serving_test_arguments NAME ARG...: a serving test's arguments, PROGRAM GATE SERVE_SCRIPT, as
# $program, $gate and $serve; otherwise a usage line and status 2.
serving_test_arguments() {
  if [ $# -ne 4 ]; then
    echo "usage: $1 PROGRAM GATE SERVE_SCRIPT" >&2
    exit 2
  fi
  program=$2 gate=$3 serve=$4
}

# in_private_mounts SCRIPT ARG...: as root, runs SCRIPT again (once) in a mount namespace of
# its own, where name_users names users that the machine's user database never holds.
in_private_mounts() {
  if [ "$(id -u)" -eq 0 ] && [ -z "${TWOFORMS_TEST_MOUNTS:-}" ] &&
    unshare --mount --propagation private true 2>/dev/null; then
    TWOFORMS_TEST_MOUNTS=private exec unshare --mount --propagation private -- "$@"
  fi
}

# name_users DIR NAME...: names each NAME as a user with a group of its own and an id nothing
# else names, in copies of /etc/passwd and /etc/group kept in DIR and bound over them in the
# namespace in_private_mounts made; false outside one, or if any NAME is not then known.
name_users() {
  local dir=$1 name uid=60000
  shift
  [ "${TWOFORMS_TEST_MOUNTS:-}" = private ] || return 1
  cp /etc/passwd "$dir/passwd" && cp /etc/group "$dir/group" || return 1
  for name in "$@"; do
    while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
    echo "$name:x:$uid:$uid::/nonexistent:/usr/sbin/nologin" >>"$dir/passwd"
    echo "$name:x:$uid:" >>"$dir/group"
    uid=$((uid + 1))
  done
  chmod 644 "$dir/passwd" "$dir/group"
  mount --bind "$dir/passwd" /etc/passwd && mount --bind "$dir/group" /etc/group || return 1
  for name in "$@"; do id -u "$name" >/dev/null 2>&1 || return 1; done
}

# The serving tests' results, a line each as TAP writes them; $failures counts those failed.
fail() { echo "not ok - $*"; failures=$((failures + 1)); }
ok() { echo "ok - $*"; }

# serving_environment TMPDIR: what a serving test's launches run in: no display and no
# session bus of the user's, a home in the test's $tmp, settings that reach no file outside
# it, and TMPDIR as given.
serving_environment() {
  unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
  # shellcheck disable=SC2154 # the sourcing test sets tmp
  export HOME="$tmp/home" TMPDIR="$1" LC_ALL=C.UTF-8 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
  mkdir -p "$HOME"
}

# counting_problems: for the checks that name each problem on stderr and end with their
# count instead: from here on, fail WHAT counts one, and finish ends with status 1 if any.
counting_problems() {
  failures=0
  fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
  }
  finish() {
    if [ "$failures" -ne 0 ]; then
      echo "$failures problem(s)" >&2
      exit 1
    fi
  }
}
