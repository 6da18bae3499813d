#!/usr/bin/env python3
"""Resource attacks on a running gate, each from a client that needs no token.

Usage:
  abuse.py bodies HOST:PORT GATE_PID 256 MiB bodies on every kind of path: each gets 413 (or
                                    a close) before the body is read, and the gate's RSS
                                    stays within a few MiB of what it was
  abuse.py half-open HOST:PORT COUNT SECONDS
                                    opens up to COUNT connections that send half a header
                                    block (until the gate takes no more), holds them SECONDS
                                    more, then lets go
  abuse.py refusals HOST:PORT COUNT COUNT pipelined requests the gate refuses
  abuse.py served HOST:PORT COOKIE SECONDS
                                    true once the page loads with COOKIE, within SECONDS
  abuse.py shut-out HOST:PORT       for another user holding the token and the owner's
                                    cookie (two lines on stdin): every request, the token
                                    exchange too, is closed with no answer at all
  abuse.py cookie-jar HOST:PORT COOKIE GATE_PID
                                    the page loads with 180 cookies of 4 KiB beside COOKIE
                                    (a site's whole jar), and the gate's RSS comes back after
HOST:PORT is the gate's, as in the address it printed.
Prints "ok - …" / "not ok - …" lines; exits 1 if any check failed.
"""
import re
import resource
import select
import socket
import sys
import threading
import time

from results import finish, not_ok, ok

BODY = 256 * 1024 * 1024
RSS_MARGIN_KIB = 8 * 1024


def endpoint(own):
    """The (host, port) of HOST:PORT."""
    host, _, port = own.rpartition(":")
    return host, int(port)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", status.read(), re.M)[1])


def send_with_body(own, head, chunked):
    """Sends head, then up to BODY bytes of body while reading the answer.
    Returns (status line or b"", bytes of body the gate took before stopping us)."""
    s = socket.create_connection(endpoint(own), timeout=10)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 256 * 1024)
    answer = bytearray()
    sent = 0

    def read_answer():
        try:
            while b"\r\n" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer.extend(chunk)
        except OSError:
            pass

    reader = threading.Thread(target=read_answer)
    reader.start()
    piece = (b"%x\r\n" % (1 << 20)) + b"x" * (1 << 20) + b"\r\n" if chunked else b"x" * (1 << 20)
    try:
        s.sendall(head)
        while sent < BODY:
            s.sendall(piece)
            sent += 1 << 20
        if chunked:
            s.sendall(b"0\r\n\r\n")
    except OSError:
        # Refused and closed (a reset, a broken pipe) or left unread until the timeout.
        pass
    reader.join(timeout=10)
    s.close()
    return bytes(answer).split(b"\r\n")[0], sent


def bodies(own, pid):
    host_field = b"Host: " + own.encode()
    length = b"Content-Length: %d" % BODY
    cases = [
        ("the page", b"POST / HTTP/1.1", [length]),
        ("the page, GET", b"GET / HTTP/1.1", [length]),
        ("the socket", b"GET /socket HTTP/1.1", [length, b"Upgrade: websocket", b"Connection: Upgrade"]),
        ("a path outside the list", b"PUT /upload HTTP/1.1", [length]),
        ("/%00", b"POST /%00 HTTP/1.1", [length]),
        ("/x/%2e%2e%2fy", b"POST /x/%2e%2e%2fy HTTP/1.1", [length]),
        ("an absolute target", b"POST https://127.0.0.1/ HTTP/1.1", [length]),
        ("a wrong Host", b"POST / HTTP/1.1", [length], b"Host: evil.example"),
        ("chunked", b"POST / HTTP/1.1", [b"Transfer-Encoding: chunked"]),
        ("chunked outside the list", b"POST /x/%2e%2e%2fy HTTP/1.1", [b"Transfer-Encoding: chunked"]),
    ]
    before = rss_kib(pid)
    for what, line, fields, *host in cases:
        head = b"\r\n".join([line, host[0] if host else host_field, *fields]) + b"\r\n\r\n"
        start = time.monotonic()
        status, sent = send_with_body(own, head, b"chunked" in head)
        taken = time.monotonic() - start
        growth = rss_kib(pid) - before
        summary = f"{what}: {status.decode(errors='replace') or 'closed'} after {sent >> 20} MiB " \
                  f"sent in {taken:.1f} s, RSS {growth:+d} KiB"
        if status and not status.startswith(b"HTTP/1.1 413"):
            not_ok(f"{summary}; expected 413")
        elif sent >= BODY:
            not_ok(f"{summary}; the whole body was taken")
        elif growth > RSS_MARGIN_KIB:
            not_ok(f"{summary}; expected within {RSS_MARGIN_KIB} KiB")
        else:
            ok(summary)


def half_open(own, count, seconds):
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    partial = f"GET / HTTP/1.1\r\nHost: {own}\r\n".encode()
    # A few handshakes at a time, so that none waits out a full listen queue: each
    # connection is taken by the gate as soon as it is made.
    in_flight, held = {}, []
    poller = select.poll()
    start = last_made = time.monotonic()
    while len(held) < count and time.monotonic() - last_made < 3 and time.monotonic() - start < 30:
        while len(in_flight) < 8 and len(held) + len(in_flight) < count:
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(endpoint(own))
            in_flight[s.fileno()] = s
            poller.register(s.fileno(), select.POLLOUT)
        for fd, _ in poller.poll(200):
            poller.unregister(fd)
            s = in_flight.pop(fd)
            try:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    s.send(partial)
                    held.append(s)
                    last_made = time.monotonic()
                    continue
            except OSError:
                pass
            s.close()
    print(f"# {len(held)} of {count} connections made in {time.monotonic() - start:.1f} s, each with "
          f"half a header block; holding them {seconds} s more", flush=True)
    time.sleep(seconds)
    for s in held + list(in_flight.values()):
        s.close()


def refusals(own, count):
    # No cookie: each is refused, and each refusal is one the gate may log.
    request = f"GET /broadway.js HTTP/1.1\r\nHost: {own}\r\n\r\n".encode()
    answered = 0
    connections = 0
    while answered < count and connections < count:
        connections += 1
        with socket.create_connection(endpoint(own), timeout=10) as s:
            try:
                s.sendall(request * (count - answered))
            except OSError:
                pass
            data = b""
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                    if data.count(b"HTTP/1.1 403") >= count - answered:
                        break
            except OSError:
                pass
            got = data.count(b"HTTP/1.1 403")
            answered += got
            if not got:
                not_ok(f"pipelined refusals: the gate answered {data[:80]!r}")
                return
    ok(f"{answered} pipelined requests refused, over {connections} connections")


def served(own, cookie, seconds):
    request = f"GET / HTTP/1.1\r\nHost: {own}\r\nCookie: {cookie}\r\n" \
              "Sec-Fetch-Site: same-origin\r\nConnection: close\r\n\r\n".encode()
    start = time.monotonic()
    last = "nothing"
    while time.monotonic() - start < seconds:
        try:
            with socket.create_connection(endpoint(own), timeout=1) as s:
                s.sendall(request)
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            if data.startswith(b"HTTP/1.1 200") and b"broadway" in data:
                ok(f"the owner loads the page {time.monotonic() - start:.1f} s after the flood")
                return
            last = repr(data[:60])
        except OSError as error:
            last = str(error)
        time.sleep(0.1)
    not_ok(f"the owner is not served {seconds} s after the flood; last: {last}")


def no_answer(own, raw):
    """Sends raw and reads until the gate closes: the bytes it answered (b"" for none)."""
    data = b""
    try:
        with socket.create_connection(endpoint(own), timeout=5) as s:
            try:
                s.sendall(raw)
            except OSError:
                pass
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except (ConnectionResetError, BrokenPipeError):
        pass
    except socket.timeout:
        data += b"(still open after 5 s)"
    return data


def shut_out(own):
    token, cookie = sys.stdin.readline().strip(), sys.stdin.readline().strip()
    common = f"Host: {own}\r\nSec-Fetch-Site: same-origin\r\nOrigin: http://{own}\r\n"
    upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" \
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: broadway\r\n"
    cases = [("the token exchange", f"GET /?token={token} HTTP/1.1\r\nHost: {own}\r\n"
                                    "Sec-Fetch-Site: none\r\n\r\n"),
             ("the page with the cookie", f"GET / HTTP/1.1\r\n{common}Cookie: {cookie}\r\n\r\n"),
             ("the script with the cookie", f"GET /broadway.js HTTP/1.1\r\n{common}Cookie: {cookie}\r\n\r\n"),
             ("the WebSocket with the cookie",
              f"GET /socket HTTP/1.1\r\n{common}{upgrade}Cookie: {cookie}\r\n\r\n")]
    for what, raw in cases:
        answer = no_answer(own, raw.encode())
        if answer:
            not_ok(f"another user, {what}: the gate answered {answer[:60]!r}")
        else:
            ok(f"another user, {what}: closed unanswered")


def cookie_jar(own, cookie, pid):
    jar = "; ".join(f"c{i}=" + "v" * 4090 for i in range(180))
    request = f"GET / HTTP/1.1\r\nHost: {own}\r\nCookie: {jar}; {cookie}\r\n" \
              "Sec-Fetch-Site: same-origin\r\nConnection: close\r\n\r\n".encode()
    before = rss_kib(pid)
    data = b""
    with socket.create_connection(endpoint(own), timeout=10) as s:
        s.sendall(request)
        while chunk := s.recv(65536):
            data += chunk
    if not (data.startswith(b"HTTP/1.1 200") and b"broadway" in data):
        not_ok(f"a header block of {len(request) >> 10} KiB: the gate answered {data[:60]!r}")
        return
    # The connection is gone: what it took is given back.
    growth = 0
    for _ in range(20):
        growth = rss_kib(pid) - before
        if growth <= 1024:
            break
        time.sleep(0.1)
    if growth > 1024:
        not_ok(f"a header block of {len(request) >> 10} KiB served, RSS {growth:+d} KiB after")
    else:
        ok(f"a header block of {len(request) >> 10} KiB served, RSS {growth:+d} KiB after")


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "bodies":
        bodies(args[1], int(args[2]))
    elif len(args) == 4 and args[0] == "half-open":
        half_open(args[1], int(args[2]), float(args[3]))
    elif len(args) == 3 and args[0] == "refusals":
        refusals(args[1], int(args[2]))
    elif len(args) == 4 and args[0] == "served":
        served(args[1], args[2], float(args[3]))
    elif len(args) == 2 and args[0] == "shut-out":
        shut_out(args[1])
    elif len(args) == 4 and args[0] == "cookie-jar":
        cookie_jar(args[1], args[2], int(args[3]))
    else:
        sys.exit(__doc__)
    finish()


if __name__ == "__main__":
    main()
