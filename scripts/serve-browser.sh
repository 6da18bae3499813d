#!/usr/bin/env bash
# Serves twoforms to a browser through GTK's Broadway backend, behind the gate.
# broadwayd listens on a Unix socket in a directory only this user can open; the gate
# listens on 127.0.0.1 and lets in only the browser that opened the address printed here.
# Ctrl+C or SIGTERM (or any of the three ending) stops all three and removes the directory.
# Usage: serve-browser.sh PROGRAM GATE
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 PROGRAM GATE" >&2
  exit 2
fi
program=$1 gate=$2

dir=
children=()

# ended PID: true once the child has exited (a zombie until it is waited for).
ended() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ]
}

stop() {
  # A second Ctrl+C must not cut the clean-up short.
  trap '' INT TERM HUP
  trap - EXIT
  # Newest first (the program, the gate, broadwayd; or the gate, then the namespace that
  # holds the other two), so that none sees another vanish. Whatever has not ended 5 s
  # after its TERM is killed.
  local i pid first
  for ((i = ${#children[@]} - 1; i >= 0; i--)); do
    pid=${children[$i]}
    kill -TERM "$pid" 2>/dev/null || continue
    # unshare passes no signal on: its child, the namespace's first process, takes the TERM.
    if [ "$pid" = "${namespace_box:-}" ]; then
      first=$(<"/proc/$pid/task/$pid/children") 2>/dev/null || true
      [ -z "$first" ] || kill -TERM "${first% }" 2>/dev/null || true
    fi
    for _ in $(seq 100); do
      ended "$pid" && break
      sleep 0.05
    done
    ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$dir" ] || rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# mktemp makes the directory with mode 0700.
base=${XDG_RUNTIME_DIR:-}
if [ -z "$base" ] || [ ! -d "$base" ] || [ ! -O "$base" ]; then
  base=${TMPDIR:-/tmp}
fi
dir=$(mktemp -d "$base/twoforms-browser.XXXXXXXXXX")
socket=$dir/broadway.socket

# broadwayd also names its display socket after XDG_RUNTIME_DIR, as does the program when
# it looks for it; pointing both at the private directory keeps launches apart. That socket
# is an abstract one, which file modes do not protect but which exists only in its own
# network namespace: so, wherever the system allows, broadwayd and the program get a network
# namespace of their own (and a PID namespace, so that both end with it). The gate stays
# outside and reaches broadwayd through the socket file.
# setpriv: the namespace ends with this script even when it is killed outright.
private=(setpriv --pdeathsig KILL unshare --net --pid --kill-child)
[ "$(id -u)" -eq 0 ] || private+=(--map-current-user)
if ! "${private[@]}" true 2>/dev/null; then
  if [ "${TWOFORMS_BROWSER_SHARED_DISPLAY:-}" != 1 ]; then
    echo "serve-browser: this system allows no private network namespace, so other local" \
      "users could reach broadwayd's display socket; set TWOFORMS_BROWSER_SHARED_DISPLAY=1" \
      "to serve anyway" >&2
    exit 1
  fi
  echo "serve-browser: no private network namespace here; other local users can reach" \
    "broadwayd's display socket (though not the page)" >&2
  private=()
fi
# As the namespace's first process, the shell gets from outside only the signals it traps;
# when it ends, the kernel ends broadwayd and the program.
display_side='
  trap "exit 143" TERM
  XDG_RUNTIME_DIR=$1 broadwayd --unixsocket "$2" :1 </dev/null >/dev/null 2>&1 &
  for _ in $(seq 200); do
    [ -S "$2" ] && break
    sleep 0.05
  done
  GDK_BACKEND=broadway BROADWAY_DISPLAY=:1 XDG_RUNTIME_DIR=$1 "$3" </dev/null &
  wait -n
'
if [ ${#private[@]} -gt 0 ]; then
  "${private[@]}" bash -c "$display_side" display-side "$dir" "$socket" "$program" &
  namespace_box=$!
  children+=("$namespace_box")
else
  XDG_RUNTIME_DIR=$dir broadwayd --unixsocket "$socket" :1 </dev/null >/dev/null 2>&1 &
  children+=("$!")
fi
for _ in $(seq 200); do
  [ -S "$socket" ] && break
  kill -0 "${children[0]}" 2>/dev/null || break
  sleep 0.05
done
if [ ! -S "$socket" ]; then
  echo "serve-browser: broadwayd did not start" >&2
  exit 1
fi

# The gate makes the secret itself and hands back the address with it on a pipe, the
# only way it ever leaves the gate; it is printed once, below.
coproc GATE { exec "$gate" "$socket" </dev/null; }
from_gate=${GATE[0]}
children+=("$GATE_PID")
address=
read -r -t 10 address <&"$from_gate" || true
exec {from_gate}<&- 2>/dev/null || true
if [[ ! "$address" =~ ^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]+$ ]]; then
  echo "serve-browser: the gate did not start" >&2
  exit 1
fi

if [ ${#private[@]} -eq 0 ]; then
  GDK_BACKEND=broadway BROADWAY_DISPLAY=:1 XDG_RUNTIME_DIR=$dir "$program" </dev/null &
  children+=("$!")
fi

echo "twoforms is served at $address"
echo "Open it in a browser on this machine, or through an SSH tunnel (see README.md); it lets in"
echo "whoever holds it, so keep it to yourself. Ctrl+C stops twoforms."
status=0
wait -n "${children[@]}" || status=$?
exit "$status"
