# Shell helpers shared by the test scripts; source it.

# stop_group PID: ends the process group that PID leads (TERM, then KILL after 2.5 s), so
# whatever it spawned goes with it.
stop_group() {
  local pid=$1 i
  kill -TERM -- "-$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 -- "-$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL -- "-$pid" 2>/dev/null
}

# poll_until SECONDS COMMAND...: true once COMMAND succeeds, false at the deadline. A COMMAND
# that returns 2 says it never will (what it waits for is gone): status 2 at once.
poll_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $? -eq 2 ] && return 2
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

# stop_all_groups: stops every group that the caller's pgroups array names, newest first.
stop_all_groups() {
  local i
  for ((i = ${#pgroups[@]} - 1; i >= 0; i--)); do
    stop_group "${pgroups[$i]}"
  done
}

# run_at_exit FUNC: runs FUNC once when the script ends, also when it is interrupted.
run_at_exit() {
  trap "$1" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}
