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
  [ -e "$1" ] && grep -Eo 'http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]+' "$1"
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
