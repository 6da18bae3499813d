#!/usr/bin/env python3
"""The gate where it cannot tell its user's connections from others', or cannot hold [::1]
and 127.0.0.1 on its port: it must say so, on standard error, rather than serve in silence.

Usage: start_checks.py without-netlink GATE WITHOUT_NETLINK
           socket(AF_NETLINK) refused by a seccomp filter: no start, the errno in one line
       start_checks.py user-namespace GATE STRANGER
           under a user namespace with no mapping (as root): no start, and STRANGER never
           gets in with the token
       start_checks.py squatted GATE
           (as root) in a network namespace of its own where this test holds [::1] and
           127.0.0.1 on every port bind() can give, as another user may: a start on an
           address of its own, which serves the token, with a warning for each; then
           holds those ports on the wildcard address: a start on a port of its own choosing
Prints one "ok - …" line per case; exits 1 if any failed.
"""
import errno
import os
import re
import signal
import socket
import subprocess
import sys

from results import finish, not_ok, ok

ADDRESS = re.compile(r"http://(127\.\d+\.\d+\.\d+):(\d+)/\?token=([0-9a-f]+)")


def start(command):
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def address_of(gate):
    """The address the gate printed, if any. Its standard output ends (EOF) once it has
    printed it, or once it has ended."""
    printed = gate.stdout.read()
    match = ADDRESS.search(printed)
    return match


def stop(gate):
    """Ends the gate if it still runs; its standard error, whole."""
    if gate.poll() is None:
        gate.send_signal(signal.SIGTERM)
    _, err = gate.communicate()
    return err


def refused_to_start(what, gate, cause):
    """The gate printed no address, ended non-zero, and said why in one line matching
    `cause`. The address if it did print one, the gate left running."""
    address = address_of(gate)
    if address:
        not_ok(f"{what}: the gate started anyway, at {address[1]}:{address[2]}")
        return address
    err = stop(gate)
    lines = err.splitlines()
    if gate.returncode == 0:
        not_ok(f"{what}: the gate ended with status 0")
    elif len(lines) != 1 or not re.search(cause, lines[0]):
        not_ok(f"{what}: expected one line matching {cause!r}, got {err!r}")
    else:
        ok(f"{what}: the gate does not start: {lines[0]}")
    return None


def without_netlink(gate, helper):
    for number in (errno.EPERM, errno.EAFNOSUPPORT):
        name = errno.errorcode[number]
        gate_process = start([helper, str(number), gate, "/nonexistent/broadway.socket"])
        refused_to_start(f"socket(AF_NETLINK) failing with {name}", gate_process,
                         rf"twoforms-gate: cannot start: .*socket\(AF_NETLINK\).*\({name}\)")
        stop(gate_process)


def get_token(host, port, token, source=None):
    """The status line the gate answers the token with, or why there is none."""
    try:
        with socket.create_connection((host, port), timeout=10, source_address=source) as s:
            s.sendall(f"GET /?token={token} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
            answer = s.recv(4096)
            return answer.split(b"\r\n")[0].decode() if answer else "closed unanswered"
    except OSError as error:
        return str(error)


def user_namespace(gate, stranger):
    if subprocess.run(["unshare", "--user", "true"], stderr=subprocess.DEVNULL,
                      check=False).returncode != 0:
        print("ok - # SKIP under a user namespace: none may be made here")
        return
    # Unmapped, the gate runs as the overflow user, as which the kernel also names every
    # other user's sockets.
    gate_process = start(["unshare", "--user", gate, "/nonexistent/broadway.socket"])
    address = refused_to_start("under a user namespace with no mapping", gate_process,
                               r"twoforms-gate: cannot start: .*overflow user")
    if address:
        # What that lets happen: another user with the token is let in.
        answer = subprocess.run(
            ["runuser", "-u", stranger, "--", "/usr/bin/python3", __file__, "get-token",
             address[1], address[2], address[3]], stdout=subprocess.PIPE, text=True, check=False).stdout
        not_ok(f"under a user namespace, {stranger} with the token was answered: {answer.strip()}")
    stop(gate_process)


def port_range(first, last):
    """Makes FIRST..LAST the ports bind() gives in this network namespace."""
    with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as ports:
        ports.write(f"{first} {last}")


def hold(ports, listeners):
    """Listening sockets, from listeners(port) for each port; the error if one cannot be had."""
    held = []
    try:
        for port in ports:
            held += listeners(port)
    except OSError as error:
        for s in held:
            s.close()
        return error
    return held


def listener(family, address, port, v6only=None):
    s = socket.socket(family)
    if v6only is not None:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, v6only)
    s.bind((address, port))
    s.listen()
    return s


def start_and_ask(gate, client_port):
    """Starts the gate, asks it for the cookie with the token it printed from CLIENT_PORT (no
    port of the range is left to connect from), and stops it: its address match, its answer
    and its standard error."""
    gate_process = start([gate, "/nonexistent/broadway.socket"])
    address = address_of(gate_process)
    answer = get_token(address[1], int(address[2]), address[3], ("127.0.0.1", client_port)) \
        if address else None
    return address, answer, stop(gate_process)


def squatted(gate):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    first, last = 40000, 40009
    port_range(first, last)
    held = hold(range(first, last + 1), lambda port: [
        listener(socket.AF_INET6, "::1", port, v6only=1),
        listener(socket.AF_INET, "127.0.0.1", port)])
    if isinstance(held, OSError):
        print(f"ok - # SKIP [::1] and 127.0.0.1 taken on every port: {held}")
        return
    address, answer, err = start_and_ask(gate, first - 1)
    for s in held:
        s.close()
    if not address:
        not_ok(f"with [::1] and 127.0.0.1 taken, the gate did not start: {err!r}")
        return
    if address[1] == "127.0.0.1":
        not_ok(f"with 127.0.0.1 taken on every port, the gate printed {address[0]}")
    elif not answer.startswith("HTTP/1.1 303 "):
        not_ok(f"with [::1] and 127.0.0.1 taken, the gate at {address[1]} answered the token "
               f"with {answer!r}")
    else:
        ok(f"with [::1] and 127.0.0.1 taken on every port, the gate serves at {address[1]}")
    for name in ["[::1]", "127.0.0.1"]:
        if not re.search(rf"warning: another program holds {re.escape(name)} .*localhost", err):
            not_ok(f"with {name} taken on every port, the gate started without a word: {err!r}")
        else:
            ok(f"with {name} taken on every port, the gate warns")
    wildcard(gate)


def wildcard(gate):
    """Every port bind() can give held on the wildcard address, which holds it on every
    address: the gate takes a port of its own choosing instead, and serves. A range of its
    own, clear of what the case before left behind."""
    first, last = 40100, 40109
    port_range(first, last)
    held = hold(range(first, last + 1),
                lambda port: [listener(socket.AF_INET6, "::", port, v6only=0)])
    if isinstance(held, OSError):
        print(f"ok - # SKIP every port taken on the wildcard address: {held}")
        return
    address, answer, err = start_and_ask(gate, first - 1)
    for s in held:
        s.close()
    if not address:
        not_ok(f"with every port taken on the wildcard address, the gate did not start: {err!r}")
    elif not answer.startswith("HTTP/1.1 303 "):
        not_ok(f"with every port taken on the wildcard address, the gate at {address[0]} "
               f"answered the token with {answer!r}")
    else:
        ok(f"with every port taken on the wildcard address, the gate serves at {address[1]}:"
           f"{address[2]}, a port of its own choosing")


def main():
    command = sys.argv[1]
    if command == "without-netlink":
        without_netlink(sys.argv[2], sys.argv[3])
    elif command == "user-namespace":
        user_namespace(sys.argv[2], sys.argv[3])
    elif command == "squatted":
        # Its own network namespace: the port range, [::1] and 127.0.0.1 are this test's to take.
        if os.environ.get("TWOFORMS_IN_NETNS") != "1":
            env = dict(os.environ, TWOFORMS_IN_NETNS="1")
            sys.exit(subprocess.run(["unshare", "--net", sys.executable, __file__, *sys.argv[1:]],
                                    env=env, check=False).returncode)
        squatted(sys.argv[2])
    elif command == "get-token":
        print(get_token(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
        return
    else:
        sys.exit(f"start_checks: unknown command {command}")
    finish()


if __name__ == "__main__":
    main()
