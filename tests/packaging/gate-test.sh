#!/bin/bash
# Browser mode's gate, seen from outside the browser: what reaches broadwayd through it,
# what listens where, who can open the socket directory, plain HTTP clients with and without
# the token, another Unix user (shut out even with the token and the owner's cookie),
# request bodies, a site's whole cookie jar, floods of connections and of refusals, a
# standard error nobody reads, a gate that cannot tell its user from others (it must not
# start) or cannot hold [::1] and 127.0.0.1 on its port (it must warn and serve), and that SIGINT, SIGTERM or SIGKILL to the serving script
# leaves nothing behind that the next launch does not remove. The other user exists only in
# this test's own mount namespace, where its copies of /etc/passwd and /etc/group name it (needs
# root): the machine's user database is never written.
# Usage: gate-test.sh PROGRAM GATE SERVE_SCRIPT
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
# A mount namespace of its own, for the other user's entries.
in_private_mounts "$0" "$@"

serving_test_arguments gate-test "$@"
python=/usr/bin/python3
need_tools gate-test broadwayd "$python" runuser

# The test directory is open to others (0755) and the serving script's own directory goes
# into a sticky, world-writable one, as under /tmp: only its own mode keeps others out.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/twoforms-gate-test.XXXXXX") || exit 2
chmod 755 "$tmp"
mkdir -m 1777 "$tmp/shared"
install -m 644 "$here/gate/http_checks.py" "$here/gate/abuse.py" "$here/gate/results.py" \
  "$here/gate/start_checks.py" "$tmp/"
pgroups=()
stranger=
failures=0

run_at_exit stop_groups_and_remove_tmp

serving_environment "$tmp/shared"

# start_serving N [STDERR]: starts the serving script as launch N with SIGINT at its default
# (a background job would otherwise ignore it, unlike run.sh in a terminal), its stderr to
# serveN.log or STDERR; sets serve_pid, url, own (HOST:PORT), host, port, dir and the pids of
# broadwayd, the gate and the program.
start_serving() {
  local out=$tmp/serve$1.out
  setsid env --default-signal=INT "$serve" "$program" "$gate" </dev/null >"$out" 2>"${2:-$tmp/serve$1.log}" &
  serve_pid=$!
  pgroups+=("$serve_pid")
  if ! url=$(printed_address "$out"); then
    cat "$tmp/serve$1.log" >&2
    echo "gate-test: no address printed" >&2
    exit 1
  fi
  own=${url#http://}
  own=${own%%/*}
  host=${own%:*}
  port=${own##*:}
  broadwayd_pid=$(pgrep -s "$serve_pid" -x broadwayd)
  gate_pid=$(pgrep -s "$serve_pid" -f "^$gate ")
  program_pid=$(session_pid "$serve_pid" "^$program\$")
  dir=$(tr '\0' '\n' <"/proc/$broadwayd_pid/cmdline" | sed -n '/^--unixsocket$/{n;p}')
  dir=${dir%/*}
}

# socket_inodes PID: the inodes of the sockets a process holds. tcp_listeners_of and
# tcp_sockets_of: which of them are listening TCP sockets, and which are TCP at all, as seen
# in the process's own network namespace.
socket_inodes() { find "/proc/$1/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n'; }
tcp_listeners_of() {
  local inode
  for inode in $(socket_inodes "$1"); do
    awk -v i="$inode" '$10 == i && $4 == "0A" { print $2 }' "/proc/$1/net/tcp" "/proc/$1/net/tcp6"
  done
}
tcp_sockets_of() {
  local inode
  for inode in $(socket_inodes "$1"); do
    awk -v i="$inode" '$10 == i { print $2 }' "/proc/$1/net/tcp" "/proc/$1/net/tcp6"
  done
}
# Whether this system lets the serving script give broadwayd a network namespace of its own.
private_namespaces() { unshare --net --pid --kill-child true 2>/dev/null; }

# Another Unix user, named in this namespace's copies of the user and group files only, with
# an id that neither names.
if [ "$(id -u)" -ne 0 ]; then
  echo "ok - # SKIP another Unix user: needs root"
elif [ "${TWOFORMS_TEST_MOUNTS:-}" != private ]; then
  echo "ok - # SKIP another Unix user: no mount namespace of its own to name one in"
else
  stranger=tfgate$$
  name_users "$tmp" "$stranger" || { fail "naming another user $stranger"; stranger=; }
fi

# --- The gate alone, in front of a stand-in for broadwayd that records what it receives.
mkdir -m 700 "$tmp/relay"
if "$python" "$here/gate/relay_checks.py" "$gate" "$tmp/relay" ${stranger:+"$stranger" "$tmp/abuse.py"}; then
  ok "nothing of the client's requests reaches broadwayd"; else
  fail "the gate relays what it should not"; fi

# --- The gate where it cannot tell its user's connections from others' (under a user
# namespace with no mapping, where the kernel names every unmapped user alike), it says so
# rather than serve; where another program holds [::1] and 127.0.0.1 on every port it may get,
# it serves at its own address and warns.
if [ -n "$stranger" ]; then
  "$python" "$tmp/start_checks.py" user-namespace "$gate" "$stranger" ||
    fail "the gate under a user namespace"
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "ok - # SKIP [::1] and 127.0.0.1 taken on every port: needs root"
elif ! private_namespaces; then
  echo "ok - # SKIP [::1] and 127.0.0.1 taken on every port: no private network namespace on this system"
else
  "$python" "$tmp/start_checks.py" squatted "$gate" || fail "the gate with [::1] and 127.0.0.1 taken"
fi

# --- Launch 1: where things listen, who can reach them, then SIGINT.
start_serving 1
echo "# launch 1: gate at $own, sockets in $dir"

[ -n "$broadwayd_pid" ] && [ -n "$gate_pid" ] && [ -n "$program_pid" ] ||
  fail "processes: broadwayd '$broadwayd_pid', gate '$gate_pid', program '$program_pid'"
listeners=$(tcp_sockets_of "$broadwayd_pid")
[ -z "$listeners" ] && ok "broadwayd holds no TCP socket" || fail "broadwayd's TCP sockets: $listeners"
# The gate listens on an address of 127.0.0.0/8 of its own, not 127.0.0.1, which other users'
# pages may have visited at every port and whose ports they may hold. It also holds
# 127.0.0.1:PORT and, where the host has IPv6, [::1]:PORT, so that no other user can take them
# and catch an owner who opens the address as localhost; it refuses every request there, a
# tab with the page that says what to do, anything else with a word.
[[ "$host" =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ && "$host" != 127.0.0.1 ]] &&
  ok "the gate's address is $host, not 127.0.0.1" || fail "the gate printed the address $url"
listeners=$(tcp_listeners_of "$gate_pid" | sort | tr '\n' ' ')
IFS=. read -r _ b c d <<<"$host"
hex_port=$(printf '%04X' "$port")
expected=$(printf '%s\n' "0100007F:$hex_port" "$(printf '%02X%02X%02X7F' "$d" "$c" "$b"):$hex_port")
# ask_slip HOST [FIELD...]: the status line and the body's first line of GET / at HOST on
# the gate's port.
ask_slip() {
  "$python" -c '
import socket, sys
host, port = sys.argv[1], int(sys.argv[2])
name = f"[{host}]" if ":" in host else host
with socket.create_connection((host, port), timeout=5) as s:
    s.sendall("".join([f"GET / HTTP/1.1\r\nHost: {name}:{port}\r\n"] +
                      [f"{field}\r\n" for field in sys.argv[3:]] + ["\r\n"]).encode())
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
head, _, body = answer.partition(b"\r\n\r\n")
print(head.split(b"\r\n")[0].decode(), "|", body.split(b"\n")[0].decode())' "$1" "$port" "${@:2}" 2>&1
}
slips=(127.0.0.1)
if "$python" -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>/dev/null; then
  slips+=(::1)
  expected+=$'\n'"00000000000000000000000001000000:$hex_port"
fi
expected=$(sort <<<"$expected" | tr '\n' ' ')
for slip in "${slips[@]}"; do
  answer=$(ask_slip "$slip")
  [ "$answer" = "HTTP/1.1 403 Forbidden | Forbidden" ] && ok "the gate refuses $slip on its port" ||
    fail "$slip on port $port answered: $answer"
  answer=$(ask_slip "$slip" "Sec-Fetch-Site: none" "Sec-Fetch-Mode: navigate" "Sec-Fetch-Dest: document")
  [ "$answer" = "HTTP/1.1 403 Forbidden | <!DOCTYPE html>" ] &&
    ok "the gate refuses a tab at $slip on its port with its page" ||
    fail "a tab at $slip on port $port got: $answer"
done
[ "$listeners" = "$expected" ] && ok "the gate listens on $own, 127.0.0.1:$port (and [::1]:$port) only" ||
  fail "the gate's listeners: '$listeners', expected '$expected'"
[ -S "$dir/broadway.socket" ] && [ "$(stat -c '%a %U' "$dir")" = "700 $(id -un)" ] &&
  ok "broadwayd's socket is in a directory of mode 700" || fail "socket directory: $(stat -c '%a %U' "$dir")"

# The secret is on no command line and in no environment, and never in the log.
token=${url##*=}
leaks=$(grep -lF "$token" /proc/[0-9]*/cmdline /proc/[0-9]*/environ 2>/dev/null)
[ -z "$leaks" ] && ok "the token is on no command line and in no environment" || fail "the token is in $leaks"

if "$python" "$tmp/http_checks.py" "$url"; then ok "plain HTTP clients"; else fail "plain HTTP clients"; fi
cookie1=$("$python" "$tmp/http_checks.py" --cookie "$url")

"$python" "$tmp/abuse.py" bodies "$own" "$gate_pid" || fail "request bodies"
"$python" "$tmp/abuse.py" cookie-jar "$own" "$cookie1" "$gate_pid" || fail "a site's whole cookie jar"

# A flood of refusals leaves a few lines in the log, not one per request.
lines_before=$(wc -l <"$tmp/serve1.log")
flood_start=$SECONDS
"$python" "$tmp/abuse.py" refusals "$own" 2000 || fail "pipelined refusals"
sleep 2
logged=$(($(wc -l <"$tmp/serve1.log") - lines_before))
allowed=$((10 + 5 * (SECONDS - flood_start)))
[ "$logged" -le "$allowed" ] && ok "2000 refusals logged in $logged lines" ||
  fail "2000 refusals logged in $logged lines, more than $allowed; the last: $(tail -n 2 "$tmp/serve1.log")"

if [ -n "$stranger" ]; then
  as_stranger() { runuser -u "$stranger" -- "$@"; }
  as_stranger ls "$tmp/shared" >/dev/null || fail "$stranger cannot even list the shared directory"
  if as_stranger ls "$dir" >/dev/null 2>&1; then fail "$stranger can list $dir"; else
    ok "$stranger cannot open the socket directory"; fi
  connect='import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])'
  connect_abstract='import socket, sys; socket.socket(socket.AF_UNIX).connect("\0" + sys.argv[1])'
  "$python" -c "$connect" "$dir/broadway.socket" || fail "the owner cannot connect to broadwayd's socket"
  if as_stranger "$python" -c "$connect" "$dir/broadway.socket" 2>/dev/null; then
    fail "$stranger can connect to broadwayd's socket"; else
    ok "$stranger cannot connect to broadwayd's socket"; fi
  # broadwayd's display socket is abstract: only its own network namespace keeps others off.
  display_socket=$dir/broadway2.socket
  if ! private_namespaces; then
    echo "ok - # SKIP the display socket: no private network namespace on this system"
  elif ! grep -q " @$display_socket\$" "/proc/$broadwayd_pid/net/unix"; then
    fail "no display socket @$display_socket in broadwayd's network namespace"
  elif as_stranger "$python" -c "$connect_abstract" "$display_socket" 2>/dev/null; then
    fail "$stranger can connect to broadwayd's display socket"
  else
    ok "$stranger cannot connect to broadwayd's display socket"
  fi
  # Even with the token and the owner's cookie (should they leak), another user's
  # connections are closed unanswered.
  if printf '%s\n%s\n' "$token" "$cookie1" | as_stranger "$python" "$tmp/abuse.py" shut-out "$own"; then
    ok "$stranger does not get past the gate with the token and the cookie"; else
    fail "$stranger got past the gate"; fi
  # At 127.0.0.1 and [::1] as well, where the gate reads requests only to refuse them.
  for slip in "${slips[@]}"; do
    if as_stranger "$python" -c '
import socket, sys
with socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5) as s:
    try:
        s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
        answer = s.recv(4096)
    except ConnectionResetError:
        answer = b""
    sys.exit(f"answered: {answer[:60]!r}" if answer else 0)' "$slip" "$port"; then
      ok "$stranger's connection to $slip is closed unanswered"
    else
      fail "$stranger's connection to $slip was answered"
    fi
  done
  grep -q "refused a connection from user $(id -u "$stranger")\$" "$tmp/serve1.log" &&
    ok "the gate logs whose connections it refused" ||
    fail "no refusal of user $(id -u "$stranger") in the log: $(tail -n 3 "$tmp/serve1.log")"

  # Half-open connections, more than the gate has descriptors, held past the deadline for
  # a header block (each now closed as soon as it is accepted): the owner is still served
  # by the same launch.
  prlimit --pid "$gate_pid" --nofile=1024:1024
  prlimit --nofile=4096:4096 runuser -u "$stranger" -- "$python" "$tmp/abuse.py" half-open "$own" 1100 6
  "$python" "$tmp/abuse.py" served "$own" "$cookie1" 5 || fail "the owner after $stranger's flood"
  kill -0 "$serve_pid" 2>/dev/null && kill -0 "$gate_pid" 2>/dev/null &&
    ok "the launch still runs after the flood" || fail "the launch ended in the flood"
fi
grep -qF "$token" "$tmp/serve1.log" && fail "the token appears in the log"

# stopped_cleanly N SIGNAL STATUS: the script ends with STATUS, leaving nothing behind.
stopped_cleanly() {
  local status=0
  if ! poll_until 15 eval '! kill -0 "$serve_pid" 2>/dev/null'; then
    fail "launch $1: the script still runs 15 s after $2"
    return
  fi
  wait "$serve_pid"
  status=$?
  [ "$status" -eq "$3" ] || fail "launch $1: exit status $status after $2, expected $3"
  local left
  left=$(pgrep -s "$serve_pid"; for pid in "$broadwayd_pid" "$gate_pid" "$program_pid"; do
    kill -0 "$pid" 2>/dev/null && echo "$pid"; done)
  [ -z "$left" ] && ok "launch $1: after $2 no process it started is left" ||
    fail "launch $1: left after $2: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)")"
  [ ! -e "$dir" ] && ok "launch $1: after $2 the socket directory is gone" ||
    fail "launch $1: $dir is still there after $2"
}

kill -INT "$serve_pid"
stopped_cleanly 1 SIGINT 130

# --- Launch 2: an address and a cookie name of its own, then SIGTERM.
host1=$host
start_serving 2
[ "$host" != "$host1" ] && ok "each launch has an address of its own: $host1, then $host" ||
  fail "two launches at the same address $host"
cookie2=$("$python" "$tmp/http_checks.py" --cookie "$url")
name_pattern='^twoforms_[0-9a-f]{32}$'
[[ "${cookie1%%=*}" =~ $name_pattern && "${cookie2%%=*}" =~ $name_pattern &&
  "${cookie1%%=*}" != "${cookie2%%=*}" ]] && ok "each launch names its cookie anew" ||
  fail "the cookies of two launches: '${cookie1%%=*}', '${cookie2%%=*}'"
kill -TERM "$serve_pid"
stopped_cleanly 2 SIGTERM 143

# --- Launch 3: the program ends by itself; the rest goes with it.
start_serving 3
kill -KILL "$program_pid"
stopped_cleanly 3 "the program's end" 137

# --- Launch 4: SIGKILL to the script. What it started dies with it; the next launch
# removes the directory it left.
start_serving 4
killed_dir=$dir killed=("$broadwayd_pid" "$gate_pid" "$program_pid")
{ kill -KILL "$serve_pid" && wait "$serve_pid"; } 2>/dev/null
any_alive() { local pid; for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 0; done; return 1; }
if poll_until 5 eval '! any_alive "${killed[@]}"'; then
  ok "launch 4: after SIGKILL no process it started is left"
else
  fail "launch 4: left 5 s after SIGKILL: $(ps -o pid=,args= -p "$(echo "${killed[@]}" | tr ' ' ,)")"
fi
start_serving 5
[ ! -e "$killed_dir" ] && ok "launch 5 removed the directory launch 4 left" ||
  fail "launch 5 left launch 4's $killed_dir"
kill -TERM "$serve_pid"
stopped_cleanly 5 SIGTERM 143

# --- Launch 6: standard error is a full pipe nobody reads (a terminal paused with Ctrl+S).
# Refusals still leave the owner served, and the gate still ends at once on SIGTERM.
mkfifo "$tmp/stalled"
exec {stalled}<>"$tmp/stalled"
"$python" -c '
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ: one page
try:
    while True:
        os.write(fd, b"x" * 512)
except BlockingIOError:
    pass' "$tmp/stalled"
start_serving 6 "$tmp/stalled"
cookie6=$("$python" "$tmp/http_checks.py" --cookie "$url")
"$python" "$tmp/abuse.py" refusals "$own" 200 || fail "refusals with stderr stalled"
sleep 1.5
"$python" "$tmp/abuse.py" refusals "$own" 200 || fail "refusals with stderr stalled"
"$python" "$tmp/abuse.py" served "$own" "$cookie6" 5 || fail "the owner with stderr stalled"
term_sent=$SECONDS
kill -TERM "$gate_pid"
if poll_until 4 ended "$gate_pid"; then
  ok "with stderr stalled the gate ends $((SECONDS - term_sent)) s after SIGTERM"
else
  fail "with stderr stalled the gate still runs 4 s after SIGTERM"
fi
exec {stalled}<&-
stopped_cleanly 6 "the gate's end" 0

[ "$failures" -eq 0 ]
