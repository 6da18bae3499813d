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

# lock_launch DIR: takes the lock that tells other launches DIR is in use, on DIR/lock, for
# as long as this shell or anything it starts runs: they inherit the descriptor, so the kernel
# frees the lock when the last of them has ended, however it ended and in whatever PID
# namespace. The file gets its name only once locked: no launch ever finds it free too early.
lock_launch() {
  local fd
  : >"$1/lock.new"
  exec {fd}<"$1/lock.new"
  flock -n "$fd"
  mv -f -- "$1/lock.new" "$1/lock"
}

# remove_stale_dirs BASE PREFIX: removes this user's folders BASE/PREFIX.* whose launch has
# ended (their lock is free), also one killed outright or run in another PID namespace. Each
# is removed under its lock, so two launches starting at once never act on the same one.
# Left alone: a live launch's folder, another user's, and one with no lock: a launch making
# its own has none yet, nor has one from before launches took locks, whose pid record cannot
# tell a live launch in another PID namespace from a dead one (a dead one's folder holds but
# a dead socket and that record, and goes at logout or reboot with the rest of the base).
remove_stale_dirs() {
  local base=$1 prefix=$2 candidate lock fd
  for candidate in "$base/$prefix".*; do
    lock=$candidate/lock
    if [ ! -d "$candidate" ] || [ -L "$candidate" ] || [ ! -O "$candidate" ] ||
      [ ! -f "$lock" ] || [ -L "$lock" ]; then
      continue
    fi
    { exec {fd}<"$lock"; } 2>/dev/null || continue
    # Once locked, still the file named lock there: another launch may have just removed it.
    if flock -n "$fd" && [ "$lock" -ef "/dev/fd/$fd" ]; then
      rm -rf -- "$candidate"
    fi
    exec {fd}<&-
  done
}
