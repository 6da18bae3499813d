#!/usr/bin/env bash
# Serves twoforms to a browser through GTK's Broadway backend, behind the gate.
# broadwayd listens on a Unix socket in a folder only this user can open; the gate listens
# on a 127.x.y.z of its own and lets in only the browser that opened the address printed here.
# Ctrl+C, SIGTERM or SIGHUP (or any of the three ending) stops all three and removes the
# folder. Killed outright, it takes its children with it, and the next launch removes the
# folder it leaves: a launch's folder is locked until all of its processes have ended.
# Usage: serve-browser.sh PROGRAM GATE
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 PROGRAM GATE" >&2
  exit 2
fi
program=$1 gate=$2
# The process helpers: beside this script in the sources, in share/twoforms/ once installed.
here=$(dirname "$(readlink -f "$0")")
helpers=$here/lib/processes.sh
[ -f "$helpers" ] || helpers=$here/../../share/twoforms/processes.sh
# shellcheck source=lib/processes.sh
source "$helpers"

# Only browser mode needs broadwayd, so the package may come without it.
if ! command -v broadwayd >/dev/null 2>&1; then
  echo "serve-browser: broadwayd is not installed; install it with Debian's package" \
    "libgtk-3-bin (sudo apt-get install libgtk-3-bin)" >&2
  exit 1
fi

dir=
children=()

stop() {
  # A second Ctrl+C must not cut the clean-up short.
  trap '' INT TERM HUP
  trap - EXIT
  # Newest first (the gate, then the display side), so that none sees another vanish.
  local i pid first
  for ((i = ${#children[@]} - 1; i >= 0; i--)); do
    pid=${children[$i]}
    # unshare passes no signal on: the namespace's first process takes the TERM, and
    # unshare ends with it.
    if [ "$pid" = "${namespace_box:-}" ]; then
      first=
      read -r first _ 2>/dev/null <"/proc/$pid/task/$pid/children" || true
      [ -z "$first" ] || kill -TERM "$first" 2>/dev/null || true
    fi
    stop_child "$pid"
  done
  [ -z "$dir" ] || rm -rf -- "$dir"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

base=${XDG_RUNTIME_DIR:-} base_named="XDG_RUNTIME_DIR ($base)" fix=
if [ -z "$base" ] || [ ! -d "$base" ] || [ ! -O "$base" ]; then
  base=${TMPDIR:-/tmp} base_named="TMPDIR ($base)"
  [ -n "${TMPDIR:-}" ] || base_named=/tmp
else
  fix="unset XDG_RUNTIME_DIR and "
fi
fix+="set TMPDIR to a folder of yours that no one else may write in (mkdir -m 700 ~/.cache/tmp)"

# The gate finds broadwayd by its socket's path. Whoever may rename entries of a folder on
# that path (its owner, or anyone who may write in it when it is not sticky) could put a
# folder of her own in place of the next one down, with a socket of hers in it; so every
# folder from / down to the base counts, not the base alone. (The gate also checks who
# listens on the socket, and talks to its own user's only.)
me=$(id -u)
# unsafe_folder FOLDER: why FOLDER lets another user swap what is in it; false if it does not.
unsafe_folder() {
  local owner mode
  # Not read from a process substitution, which would leave a child behind unwaited.
  owner=$(stat -L -c '%u %a' -- "$1" 2>/dev/null) || return 1
  mode=${owner#* } owner=${owner%% *}
  if [ "$owner" != 0 ] && [ "$owner" != "$me" ]; then
    echo "belongs to user $(id -nu "$owner" 2>/dev/null || echo "$owner"), who"
  elif (((8#$mode & 8#022) != 0 && (8#$mode & 8#1000) == 0)); then
    echo "may be written in by other users and is not sticky (mode" \
      "$(printf '%04o' "$((8#$mode))")), so any of them"
  else
    return 1
  fi
}
# The base is resolved once, here, and only the resolved path is used from then on: a link
# on the way, which its owner may point elsewhere at any time, is never followed again.
resolved=$(realpath -e -- "$base" 2>/dev/null) || {
  echo "serve-browser: $base_named is not a folder that exists; $fix" >&2
  exit 1
}
folders=()
folder=$resolved
while [ -n "$folder" ]; do
  folders+=("$folder")
  [ "$folder" != / ] || break
  folder=$(dirname -- "$folder")
done
for folder in "${folders[@]}"; do
  if why=$(unsafe_folder "$folder"); then
    where="$base_named"
    [ "$folder" = "$resolved" ] || where="$folder, on the way to $base_named,"
    echo "serve-browser: $where $why could put a folder of her own in place of this" \
      "launch's; $fix" >&2
    exit 1
  fi
done
base=$resolved

# A Unix socket's path has at most 107 bytes; broadwayd cuts a longer one short and is never
# found.
socket_bytes=$(printf %s "$base/twoforms-browser.XXXXXXXXXX/broadway.socket" | wc -c)
base_bytes=$(printf %s "$base" | wc -c)
if [ "$socket_bytes" -gt 107 ]; then
  echo "serve-browser: broadwayd's socket would be $socket_bytes bytes long under $base_named," \
    "over the 107 a Unix socket's path may have; ${fix%%set TMPDIR*}set TMPDIR to a shorter" \
    "folder (of at most $((107 - socket_bytes + base_bytes)) bytes, such as /tmp)" >&2
  exit 1
fi

remove_stale_dirs "$base" twoforms-browser
# mktemp makes the folder with mode 0700.
dir=$(mktemp -d -- "$base/twoforms-browser.XXXXXXXXXX")
# Taken here, the lock is inherited by all that follows; a pid would not name this launch
# from another PID namespace (a container sharing /tmp), a lock does.
lock_launch "$dir"
socket=$dir/broadway.socket

# broadwayd also names its display socket after XDG_RUNTIME_DIR, as does the program when
# it looks for it; pointing both at the private folder keeps launches apart. That socket is
# an abstract one, which file modes do not protect but which exists only in its own network
# namespace: so, wherever the system allows, broadwayd and the program get a network
# namespace of their own (and a PID namespace, so that both end with it). The gate stays
# outside and reaches broadwayd through the socket file.
# setpriv: the display side ends with this script even when it is killed outright.
wrapper=(setpriv --pdeathsig KILL)
private=("${wrapper[@]}" unshare --net --pid --kill-child)
[ "$(id -u)" -eq 0 ] || private+=(--map-current-user)
namespaced=
if "${private[@]}" true 2>/dev/null; then
  wrapper=("${private[@]}")
  namespaced=1
elif [ "${TWOFORMS_BROWSER_SHARED_DISPLAY:-}" != 1 ]; then
  echo "serve-browser: this system allows no private network namespace, so any local user" \
    "could reach broadwayd's display socket, show windows of her own in your page and read" \
    "what you type into them; set TWOFORMS_BROWSER_SHARED_DISPLAY=1 to serve anyway" >&2
  exit 1
else
  echo "serve-browser: warning: no private network namespace here, so any local user can" \
    "reach broadwayd's display socket, show windows of her own in your page and read what" \
    "you type into them" >&2
fi

# The display side: broadwayd, then the program once its socket is there. It ends when
# either does, or on TERM, and takes the other with it; each also dies with it if it is
# killed outright.
display_side='
  end() { kill -TERM $(jobs -p) 2>/dev/null; wait; }
  trap "exit 143" TERM
  trap end EXIT
  XDG_RUNTIME_DIR=$1 setpriv --pdeathsig KILL broadwayd --unixsocket "$2" :1 \
    </dev/null >/dev/null 2>&1 &
  for _ in $(seq 200); do
    [ -S "$2" ] && break
    sleep 0.05
  done
  GDK_BACKEND=broadway BROADWAY_DISPLAY=:1 XDG_RUNTIME_DIR=$1 \
    setpriv --pdeathsig KILL "$3" </dev/null &
  wait -n
'
"${wrapper[@]}" bash -c "$display_side" display-side "$dir" "$socket" "$program" &
children+=("$!")
[ -z "$namespaced" ] || namespace_box=$!
for _ in $(seq 200); do
  [ -S "$socket" ] && break
  ended "${children[0]}" && break
  sleep 0.05
done
if [ ! -S "$socket" ]; then
  echo "serve-browser: broadwayd did not start" >&2
  exit 1
fi

# The gate makes the secret itself and hands back the address with it on a pipe, the only
# way it ever leaves the gate; it is printed once, below. Anything the gate says on stderr,
# such as the one line on why it cannot go on, goes to the user's terminal.
coproc GATE { exec "$gate" "$socket" </dev/null; }
from_gate=${GATE[0]}
children+=("$GATE_PID")
address=
read -r -t 10 address <&"$from_gate" || true
exec {from_gate}<&-
if [[ ! "$address" =~ ^http://127(\.[0-9]{1,3}){3}:[0-9]+/\?token=[0-9a-f]{64}$ ]]; then
  echo "serve-browser: the gate did not start" >&2
  exit 1
fi

# Where the SSH tunnel is explained: README.md beside a source tree, else the man page.
guide="'man twoforms-browser'"
[ ! -e "$(dirname "$0")/../README.md" ] || guide=README.md
echo "twoforms is served at $address"
echo "Open it in a browser on this machine, or through an SSH tunnel from a machine no one else"
echo "uses (see $guide). It lets in whoever holds it, so keep it to yourself."
echo "Ctrl+C stops twoforms."
status=0
wait -n "${children[@]}" || status=$?
exit "$status"
