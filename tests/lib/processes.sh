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

# poll_until SECONDS COMMAND...: true once COMMAND succeeds, false at the deadline.
poll_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}
