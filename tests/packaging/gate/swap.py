#!/usr/bin/env python3
"""Another user's socket in place of broadwayd's, and what the owner's browser gets.

Usage: swap.py hers SOCKET REPORT
           as the other user: listens on SOCKET as a broadwayd of hers would, answering
           every request with a page of hers (and a WebSocket upgrade with 101), until
           SIGTERM; then writes to REPORT how many connections came and how many bytes.
       swap.py owner HOST:PORT COOKIE served|refused
           as the owner, with the session cookie: the page, client.html and the WebSocket,
           each expected through (200, 101) or refused with the gate's bare 502.
Prints one "ok - ..." line per case; exits 1 if any failed.
"""
import base64
import hashlib
import json
import os
import re
import signal
import socket
import sys
import threading

import http_checks
from http_checks import get, websocket
from results import finish, not_ok, ok

HER_MARK = b"her-own-page"
WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def hers(path, report):
    connections = 0
    received = 0
    lock = threading.Lock()

    def serve(conn):
        nonlocal received
        data = b""
        conn.settimeout(5)
        try:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            key = re.search(rb"(?im)^sec-websocket-key:\s*(\S+)", data)
            if key:
                # A whole handshake, then a frame of hers: what a broadwayd of hers would send.
                accept = base64.b64encode(hashlib.sha1(key[1] + WEBSOCKET_GUID).digest())
                conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                             b"Connection: Upgrade\r\nSec-WebSocket-Protocol: broadway\r\n"
                             b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n" +
                             bytes([0x82, len(HER_MARK)]) + HER_MARK)
                while conn.recv(65536):
                    pass
            elif data:
                    body = b"<!DOCTYPE html><title>" + HER_MARK + b"</title>broadway.js"
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                 b"Content-Length: %d\r\n\r\n" % len(body) + body)
        except OSError:
            pass
        finally:
            conn.close()
        with lock:
            received += len(data)

    listener = socket.socket(socket.AF_UNIX)
    listener.bind(path)
    # Open to all, so that the owner's gate may connect.
    os.chmod(path, 0o777)
    listener.listen(16)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    listener.settimeout(0.1)
    threads = []
    while not stopping.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        connections += 1
        thread = threading.Thread(target=serve, args=(conn,))
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join()
    with open(report, "w") as out:
        json.dump({"connections": connections, "bytes": received}, out)


def owner(own, cookie, expected):
    http_checks.HOST, _, port = own.rpartition(":")
    port = int(port)
    headers = {"Host": own, "Cookie": cookie}
    for path in ("/", "/client.html"):
        response, body = get(port, path, headers)
        if expected == "served":
            if response.status == 200 and b"broadway" in body and HER_MARK not in body:
                ok(f"before the swap, {path}: 200 from broadwayd")
            else:
                not_ok(f"before the swap, {path}: {response.status} {body[:80]!r}")
        elif response.status == 502 and HER_MARK not in body and len(body) < 40:
            ok(f"after the swap, {path}: the gate's bare 502, nothing of hers")
        else:
            not_ok(f"after the swap, {path}: {response.status} {body[:80]!r}")
    status, head, rest = websocket(port, {**headers, "Origin": f"http://{own}"})
    if expected == "served":
        if status == 101:
            ok("before the swap, the WebSocket: 101")
        else:
            not_ok(f"before the swap, the WebSocket: {status} {head[:80]!r}")
    elif status == 502 and HER_MARK not in head + rest:
        ok("after the swap, the WebSocket: the gate's bare 502, nothing of hers")
    else:
        not_ok(f"after the swap, the WebSocket: {status} {(head + rest)[:80]!r}")
    finish()


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "hers":
        hers(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "owner":
        owner(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
