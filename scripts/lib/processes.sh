# shellcheck shell=bash
# Shell process helpers shared by scripts/serve-browser.sh and the test scripts; source it.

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
# that returns 2 says it never will (what it waits for is gone): status 2 at once. So a
# COMMAND must not let a plain "not yet" come out as 2 (grep on a file not yet made does).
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

# ended PID: true once the process has exited (a zombie until it is waited for) or is gone.
ended() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ]
}

# start_time PID: the process's start time in clock ticks since boot, which with the pid
# names it uniquely; nothing if it is gone.
start_time() {
  local stat fields
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  # Fields after the command name, which may hold spaces; the start time is field 22.
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[19]}"
}

# stop_child PID: TERM to one child of this shell, KILL if it has not ended 5 s later,
# then reaps it.
stop_child() {
  local pid=$1
  if kill -TERM "$pid" 2>/dev/null; then
    for _ in $(seq 100); do
      ended "$pid" && break
      sleep 0.05
    done
    ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

# record_launcher DIR: notes in DIR which process owns it (this shell), for
# remove_stale_dirs.
record_launcher() {
  echo "$$ $(start_time "$$")" >"$1/launcher"
}

# remove_stale_dirs BASE PREFIX: removes the folders BASE/PREFIX.* of this user whose
# recorded launcher is gone, also after it was killed outright. A live launch's folder,
# another user's, and one without a record (a launch that has only just made it, or one
# of something else) are left alone.
remove_stale_dirs() {
  local base=$1 prefix=$2 candidate pid started
  for candidate in "$base/$prefix".*; do
    if [ ! -d "$candidate" ] || [ -L "$candidate" ] || [ ! -O "$candidate" ]; then
      continue
    fi
    read -r pid started 2>/dev/null <"$candidate/launcher" || continue
    [[ "$pid" =~ ^[0-9]+$ && "$started" =~ ^[0-9]+$ ]] || continue
    # The same pid and start time: the launch itself, unless it has ended (a zombie not yet
    # reaped is no launch).
    if [ "$(start_time "$pid")" = "$started" ] && ! ended "$pid"; then
      continue
    fi
    rm -rf -- "$candidate"
  done
}
