#!/bin/bash
# Which launch folders the serving script's next launch removes, with launches sharing one
# base folder: never a live launch's, also when either runs in a PID namespace of its own
# with its own /proc (a container sharing /tmp), nor one with no lock (as a launch still
# making its own); always the one a launch killed outright leaves, also when two launches
# start at once.
# Usage: launch-test.sh PROGRAM GATE SERVE_SCRIPT
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

serving_test_arguments launch-test "$@"
python=/usr/bin/python3
need_tools launch-test broadwayd "$python" unshare setsid

tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-launch-test.XXXXXX") || exit 2
base=$tmp/base
mkdir -m 700 "$base"
pgroups=()
failures=0

run_at_exit stop_groups_and_remove_tmp

serving_environment "$base"

# A PID namespace with its own /proc, as in a container.
pid_namespace=(unshare --pid --fork --mount-proc --kill-child)
[ "$(id -u)" -eq 0 ] || pid_namespace+=(--map-current-user)
"${pid_namespace[@]}" true 2>/dev/null || pid_namespace=()

declare -A leader script url dir
# start NAME [WRAPPER...]: starts the serving script under WRAPPER as launch NAME, in a
# session of its own led by leader[NAME]; script[NAME] is the script's pid here.
start() {
  local name=$1
  shift
  setsid "$@" "$serve" "$program" "$gate" </dev/null >"$tmp/$name.out" 2>"$tmp/$name.log" &
  leader[$name]=$!
  pgroups+=("$!")
  script[$name]=$!
  if [ $# -gt 0 ]; then
    # unshare --fork: the script is its child.
    poll_until 5 eval "pgrep -P ${leader[$name]} >/dev/null" || true
    script[$name]=$(pgrep -P "${leader[$name]}")
  fi
}

# served NAME: waits for launch NAME's address, then sets url[NAME] and dir[NAME], from the
# gate's socket argument.
served() {
  local name=$1 gate_pid
  if ! url[$name]=$(printed_address "$tmp/$name.out"); then
    tail -n 5 "$tmp/$name.log" >&2
    echo "launch-test: launch $name printed no address" >&2
    exit 1
  fi
  gate_pid=$(pgrep -s "${leader[$name]}" -f "^$gate ")
  dir[$name]=$(tr '\0' '\n' <"/proc/$gate_pid/cmdline" | sed -n 2p)
  dir[$name]=${dir[$name]%/*}
}

# page_check NAME: the token gets the cookie (303) and the cookie the page (200) from
# broadwayd, whose socket is in the launch's folder: a 502 if that is gone.
page_check() {
  "$python" - "${url[$1]}" <<'EOF'
import http.client, sys, urllib.parse
address = urllib.parse.urlsplit(sys.argv[1])
def get(target, headers):
    conn = http.client.HTTPConnection(address.hostname, address.port, timeout=10)
    conn.request("GET", target, headers=headers)
    response = conn.getresponse()
    return response, response.read()
response, _ = get(f"/?{address.query}", {})
if response.status != 303:
    sys.exit(f"the token got {response.status}")
cookie = response.getheader("Set-Cookie", "").split(";")[0]
response, body = get("/", {"Cookie": cookie})
if response.status != 200 or b"broadway.js" not in body:
    sys.exit(f"the page got {response.status}")
EOF
}

# lives NAME: launch NAME's folder is there and its gate still serves the page.
lives() {
  local problems=() page
  [ -S "${dir[$1]}/broadway.socket" ] || problems+=("its folder ${dir[$1]} was removed")
  page=$(page_check "$1" 2>&1) || problems+=("$page")
  if [ ${#problems[@]} -eq 0 ]; then
    ok "launch $1: its folder remains and its gate serves the page"
  else
    fail "launch $1: ${problems[0]}${problems[1]:+; ${problems[1]}}"
  fi
}

# stop NAME: SIGTERM to the script; it ends, all it started with it, and its folder goes.
stop() {
  kill -TERM "${script[$1]}"
  if poll_until 15 ended "${leader[$1]}" && ! pgrep -s "${leader[$1]}" >/dev/null; then
    wait "${leader[$1]}" 2>/dev/null
    [ ! -e "${dir[$1]}" ] && ok "launch $1: SIGTERM removes its folder" ||
      fail "launch $1: its folder is still there after SIGTERM"
  else
    fail "launch $1: still running 15 s after SIGTERM"
  fi
}

# start_in namespace|outside NAME: starts launch NAME in a PID namespace of its own or not.
start_in() {
  if [ "$1" = namespace ]; then start "$2" "${pid_namespace[@]}"; else start "$2"; fi
}

# --- A live launch and a second one, each in a PID namespace of its own or not, in turn.
if [ ${#pid_namespace[@]} -eq 0 ]; then
  echo "ok - # SKIP launches in a PID namespace: unshare is not allowed here"
else
  for order in "namespace outside" "outside namespace"; do
    read -r first second <<<"$order"
    echo "# first launch: $first a PID namespace of its own; the second: $second"
    start_in "$first" "$first-1"
    served "$first-1"
    start_in "$second" "$second-2"
    served "$second-2"
    lives "$first-1"
    stop "$second-2"
    stop "$first-1"
  done
fi

# --- A launch killed outright: what it started ends, and one of the next two launches,
# started at once, removes its folder. A folder with no lock stays.
start killed
served killed
session_pid "${leader[killed]}" "^$program\$" >/dev/null
mapfile -t killed_pids < <(pgrep -s "${leader[killed]}" | grep -vx "${script[killed]}")
{ kill -KILL "${script[killed]}" && wait "${leader[killed]}"; } 2>/dev/null
none_alive() { ! ps -p "$(IFS=,; echo "${killed_pids[*]}")" >/dev/null; }
if poll_until 10 none_alive; then ok "after SIGKILL, no process the launch started is left"; else
  fail "left 10 s after SIGKILL: $(ps -o pid=,args= -p "$(IFS=,; echo "${killed_pids[*]}")")"; fi
lockless=$base/twoforms-browser.lockless
mkdir -m 700 "$lockless"
echo "999999999 1" >"$lockless/launcher"

start next-a
start next-b
served next-a
served next-b
[ ! -e "${dir[killed]}" ] && ok "the next launches removed the killed launch's folder" ||
  fail "the killed launch's folder ${dir[killed]} is still there"
[ -d "$lockless" ] && ok "a folder with no lock stays" || fail "a folder with no lock was removed"
lives next-a
lives next-b
stop next-a
stop next-b

[ "$failures" -eq 0 ]
