#!/usr/bin/env python3
"""What reaches broadwayd through the gate: nothing of the client's request.

Starts the gate in front of a recording stand-in for broadwayd (a Unix socket server that
keeps every byte it receives and answers like broadwayd: the page, the script, the
WebSocket), sends hostile requests through it and checks that the stand-in received only
the gate's own constant request forms, and nothing at all for what the gate refuses.

With another Unix user and abuse.py readable by it, that user then tries the token and
the owner's cookie: the gate closes each of its connections and broadwayd receives nothing.

Usage: relay_checks.py GATE WORK_DIR [OTHER_USER ABUSE_PY]
Prints one "ok - …" / "not ok - …" line per case; exits 1 if any failed.
"""
import base64
import hashlib
import os
import re
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import time

from results import finish, not_ok, ok, read_head

# The gate's own address, 127.x.y.z as it printed it.
HOST = ""

# Written into every hostile request; never allowed to reach the stand-in.
MARK = b"ZQXJ"
RELAYED_LINES = {f"{method} {path} HTTP/1.1".encode()
                 for method in ("GET", "HEAD") for path in ("/", "/client.html", "/broadway.js")}
RELAYED_LINES.add(b"GET /socket HTTP/1.1")
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Recorder(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    """Keeps (connection, bytes) in arrival order; answers as broadwayd would."""
    daemon_threads = True

    def __init__(self, path):
        self.lock = threading.Lock()
        self.chunks = []   # (connection number, bytes)
        self.heads = []    # every request head received, whole
        self.frames = []   # (opcode, payload) of every WebSocket frame received
        self.connections = 0
        super().__init__(path, RecordingHandler)

    def mark(self):
        with self.lock:
            return len(self.chunks)

    def since(self, mark):
        """Every byte received after mark, from any connection."""
        with self.lock:
            return b"".join(c for _, c in self.chunks[mark:])


class RecordingHandler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        with server.lock:
            server.connections += 1
            number = server.connections
        buffer = b""
        upgraded = False
        while True:
            try:
                data = self.request.recv(65536)
            except OSError:
                return
            if not data:
                return
            with server.lock:
                server.chunks.append((number, data))
            buffer += data
            if upgraded:
                buffer = self.take_frames(buffer)
                continue
            while b"\r\n\r\n" in buffer and not upgraded:
                head, _, buffer = buffer.partition(b"\r\n\r\n")
                with server.lock:
                    server.heads.append(head)
                upgraded = self.answer(head)
            if upgraded:
                buffer = self.take_frames(buffer)

    def answer(self, head):
        lines = head.split(b"\r\n")
        method, _, rest = lines[0].partition(b" ")
        path = rest.rpartition(b" ")[0]
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            fields[name.strip().lower()] = value.strip()
        if b"websocket" in fields.get(b"upgrade", b"").lower():
            key = fields.get(b"sec-websocket-key", b"")
            accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest())
            self.request.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
                                 b"\r\nSec-WebSocket-Protocol: broadway\r\n\r\n")
            # The program's first message: a binary frame, unmasked as a server's are.
            self.request.sendall(b"\x82\x04bway")
            return True
        body = b"<!DOCTYPE html><script src=\"broadway.js\"></script>\n" if path != b"/broadway.js" \
            else b"// broadway\n"
        self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             str(len(body)).encode() + b"\r\n\r\n" + (b"" if method == b"HEAD" else body))
        return False

    def take_frames(self, buffer):
        while len(buffer) >= 2:
            opcode, length = buffer[0] & 0x0F, buffer[1] & 0x7F
            masked = buffer[1] & 0x80
            at = 2
            if length == 126:
                if len(buffer) < 4:
                    break
                length, at = struct.unpack(">H", buffer[2:4])[0], 4
            elif length == 127:
                if len(buffer) < 10:
                    break
                length, at = struct.unpack(">Q", buffer[2:10])[0], 10
            mask = buffer[at:at + 4] if masked else b"\0\0\0\0"
            at += 4 if masked else 0
            if len(buffer) < at + length:
                break
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(buffer[at:at + length]))
            with self.server.lock:
                self.server.frames.append((opcode, payload))
            buffer = buffer[at + length:]
        return buffer


def exchange(port, raw, timeout=5.0):
    """Sends raw bytes, returns (status, head, body) of one response, read whole (a
    WebSocket's up to its first frame); status 0 if the gate answered nothing."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(raw)
        head, body = b"", b""
        try:
            head, body = read_head(s)
        except (socket.timeout, ConnectionResetError):
            pass
        match = re.match(rb"HTTP/1\.[01] (\d{3})", head)
        status = int(match[1]) if match else 0
        length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
        # A WebSocket is read up to its first frame, so that the relay is set up in full.
        wanted = 0 if raw.startswith(b"HEAD ") else int(length[1]) if length else 2 if status == 101 else 0
        try:
            while len(body) < wanted:
                chunk = s.recv(65536)
                if not chunk:
                    break
                body += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return status, head, body


def websocket_frame(opcode, payload):
    mask = os.urandom(4)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + masked


def start_gate(gate, work):
    socket_path = os.path.join(work, "broadway.socket")
    recorder = Recorder(socket_path)
    threading.Thread(target=recorder.serve_forever, daemon=True).start()
    log = open(os.path.join(work, "gate.log"), "wb")
    process = subprocess.Popen([gate, socket_path], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=log)
    line = process.stdout.readline().decode()
    global HOST
    match = re.fullmatch(r"http://(127\.\d+\.\d+\.\d+):(\d+)/\?token=([0-9a-f]{64})\n", line)
    if not match:
        process.kill()
        sys.exit(f"relay_checks: the gate printed {line!r}")
    HOST = match[1]
    return recorder, process, int(match[2]), match[3]


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit("usage: relay_checks.py GATE WORK_DIR [OTHER_USER ABUSE_PY]")
    recorder, gate, port, token = start_gate(sys.argv[1], sys.argv[2])
    try:
        cookie = run_cases(recorder, port, token)
        if cookie and len(sys.argv) == 5:
            other_user(recorder, port, token, cookie, *sys.argv[3:])
    finally:
        gate.terminate()
        gate.wait(timeout=10)
    finish()


def other_user(recorder, port, token, cookie, user, abuse):
    mark = recorder.mark()
    secrets = f"{token}\n{cookie.decode()}\n".encode()
    run = subprocess.run(["runuser", "-u", user, "--", "/usr/bin/python3", abuse, "shut-out", f"{HOST}:{port}"],
                         input=secrets, stdout=subprocess.PIPE, timeout=60)
    sys.stdout.write(run.stdout.decode())
    time.sleep(0.1)
    received = recorder.since(mark)
    if run.returncode != 0:
        not_ok(f"{user} with the token and the owner's cookie was answered")
    elif received:
        not_ok(f"{user}'s requests reached broadwayd: {received[:200]!r}")
    else:
        ok(f"nothing of {user}'s requests reached broadwayd")


def run_cases(recorder, port, token):
    own = f"{HOST}:{port}".encode()
    origin = b"http://" + own
    status, head, _ = exchange(port, b"GET /?token=" + token.encode() + b" HTTP/1.1\r\nHost: " + own +
                               b"\r\nSec-Fetch-Site: none\r\n\r\n")
    cookie = re.search(rb"(?im)^set-cookie:\s*([^;\r\n]+)", head)
    if status != 303 or not cookie:
        not_ok(f"the token exchange: {status} {head!r}")
        return
    cookie = cookie[1]

    def request(line, *fields, body=b""):
        return line + b"\r\n" + b"".join(f + b"\r\n" for f in fields) + b"\r\n" + body

    host, with_cookie = b"Host: " + own, b"Cookie: " + cookie
    upgrade = [b"Upgrade: websocket", b"Connection: Upgrade", b"Sec-WebSocket-Version: 13",
               b"Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)),
               b"Sec-WebSocket-Protocol: broadway", b"Origin: " + origin]

    # The owner's own requests are relayed: these make the constant forms to compare with.
    for line in [b"GET / HTTP/1.1", b"GET /client.html HTTP/1.1", b"GET /broadway.js HTTP/1.1",
                 b"HEAD / HTTP/1.1"]:
        mark = recorder.mark()
        status, _, _ = exchange(port, request(line, host, with_cookie))
        time.sleep(0.1)
        received = recorder.since(mark)
        # A HEAD may go on as a GET: the gate answers it without the body either way.
        path = line.split(b" ")[1]
        if status != 200 or not re.match(rb"(GET|HEAD) " + re.escape(path) + rb" HTTP/1\.1\r\n", received):
            not_ok(f"{line.decode()} with the cookie: {status}, broadwayd got {received[:60]!r}")
        else:
            ok(f"{line.decode()} with the cookie is relayed")

    # The WebSocket: the gate's own handshake, then messages across, text and binary kept.
    with socket.create_connection((HOST, port), timeout=5) as s:
        s.sendall(request(b"GET /socket HTTP/1.1", host, with_cookie, *upgrade))
        head, rest = read_head(s)
        while len(rest) < 6:
            chunk = s.recv(4096)
            if not chunk:
                break
            rest += chunk
        s.sendall(websocket_frame(1, b"hello") + websocket_frame(2, b"\x00\x01\x02"))
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and len(recorder.frames) < 2:
            time.sleep(0.05)
    got = [f for f in recorder.frames if f[0] in (1, 2)]
    if not head.startswith(b"HTTP/1.1 101") or rest[:6] != b"\x82\x04bway" or \
            got[:2] != [(1, b"hello"), (2, b"\x00\x01\x02")]:
        not_ok(f"the WebSocket: {head[:40]!r}, first bytes {rest[:6]!r}, broadwayd got {got}")
    else:
        ok("the WebSocket: relayed message by message, text and binary kept")

    ws_key = base64.b64encode(os.urandom(16))
    smuggled = [b"X-" + MARK + b": 1", b"User-Agent: " + MARK, b"Accept: text/" + MARK,
                b"Cookie: " + MARK + b"=1", b"Forwarded: for=" + MARK, b"Via: 1.1 " + MARK,
                b"Authorization: Basic " + MARK, b"Range: bytes=0-1"]
    # (what, raw request, statuses it may get if refused, whether relaying the constant form
    # is also right)
    cases = [
        ("encoded CR/LF in /socket's path", request(
            b"GET /socket%20HTTP/1.1%0D%0AHost:%20localhost%0D%0AUpgrade:%20websocket%0D%0A"
            b"Connection:%20Upgrade%0D%0ASec-WebSocket-Key:%20" + ws_key + b"%0D%0A"
            b"Sec-WebSocket-Version:%2013%0D%0AX-" + MARK + b":%201%0D%0A%0D%0A HTTP/1.1",
            host, with_cookie), {400, 404}, False),
        ("encoded CR/LF after /", request(b"GET /%0D%0AX-" + MARK + b":%201 HTTP/1.1", host,
                                          with_cookie), {400, 404}, False),
        ("encoded CR/LF after /broadway.js", request(
            b"GET /broadway.js%0D%0A" + MARK + b" HTTP/1.1", host, with_cookie), {400, 404}, False),
        ("an encoded NUL", request(b"GET /%00" + MARK + b" HTTP/1.1", host, with_cookie),
         {400, 404}, False),
        ("a path outside the list", request(b"GET /" + MARK + b" HTTP/1.1", host, with_cookie),
         {404}, False),
        ("an encoded dot-dot", request(b"GET /x/%2e%2e%2f" + MARK + b" HTTP/1.1", host, with_cookie),
         {400, 404}, False),
        ("a trailing slash", request(b"GET /client.html/ HTTP/1.1", host, with_cookie), {404}, False),
        ("a double slash", request(b"GET //broadway.js HTTP/1.1", host, with_cookie), {400, 404}, False),
        ("a path parameter", request(b"GET /client.html;" + MARK + b" HTTP/1.1", host, with_cookie),
         {400, 404}, False),
        ("a query on the script", request(b"GET /broadway.js?" + MARK + b" HTTP/1.1", host,
                                          with_cookie), {400, 404}, False),
        ("a query on the socket", request(b"GET /socket?" + MARK + b" HTTP/1.1", host, with_cookie,
                                          *upgrade), {400, 404}, False),
        ("an absolute target elsewhere", request(b"GET http://" + own + b"/" +
                                                 MARK + b" HTTP/1.1", host, with_cookie),
         {400, 403, 404}, False),
        ("an absolute https target", request(b"GET https://evil.example/" + MARK + b" HTTP/1.1", host,
                                             with_cookie), {400, 403, 404}, False),
        ("an absolute target at the page", request(b"GET http://" + own +
                                                   b"/ HTTP/1.1", host, with_cookie),
         {400, 403, 404}, True),
        ("a made-up method", request(MARK + b" / HTTP/1.1", host, with_cookie), {400, 405}, False),
        ("POST", request(b"POST / HTTP/1.1", host, with_cookie, b"Content-Length: 0"), {405}, False),
        ("OPTIONS *", request(b"OPTIONS * HTTP/1.1", host, with_cookie), {400, 404, 405}, False),
        ("CONNECT", request(b"CONNECT " + own + b" HTTP/1.1", host,
                            with_cookie), {400, 405}, False),
        ("TRACE", request(b"TRACE / HTTP/1.1", host, with_cookie), {405}, False),
        ("an HTTP/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {400, 405, 505}, False),
        ("smuggled headers on the page", request(b"GET / HTTP/1.1", host, with_cookie, *smuggled),
         set(), True),
        ("smuggled headers on the socket", request(
            b"GET /socket HTTP/1.1", host, with_cookie, *upgrade, b"Sec-WebSocket-Extensions: " + MARK,
            b"X-" + MARK + b": 1"), set(), True),
        ("a folded header line", request(b"GET / HTTP/1.1", host, with_cookie, b"X-A: a",
                                         b" " + MARK + b": 1"), {400}, True),
        ("a bare CR in a header", request(b"GET / HTTP/1.1", host, with_cookie,
                                          b"X-A: a\r" + MARK + b": 1"), {400}, True),
        ("a header without a colon", request(b"GET / HTTP/1.1", host, with_cookie, MARK),
         {400}, False),
        ("two different Hosts", request(b"GET / HTTP/1.1", host, b"Host: " + MARK, with_cookie),
         {400, 403}, False),
        ("Transfer-Encoding", request(b"GET / HTTP/1.1", host, with_cookie,
                                      b"Transfer-Encoding: chunked", body=b"4\r\n" + MARK + b"\r\n0\r\n\r\n"),
         {413}, False),
        ("Content-Length and Transfer-Encoding", request(
            b"GET / HTTP/1.1", host, with_cookie, b"Content-Length: 4", b"Transfer-Encoding: chunked",
            body=b"4\r\n" + MARK + b"\r\n0\r\n\r\n"), {400, 413}, False),
        ("a body on the script", request(b"GET /broadway.js HTTP/1.1", host, with_cookie,
                                         b"Content-Length: 4", body=MARK), {413}, False),
        ("two Content-Lengths", request(b"GET / HTTP/1.1", host, with_cookie, b"Content-Length: 0",
                                        b"Content-Length: 4", body=MARK), {400, 413}, False),
        ("a header block over 1 MiB", request(b"GET / HTTP/1.1", host, with_cookie,
                                              b"X-" + MARK + b": " + b"a" * (1024 * 1024 + 4096)),
         {400, 431}, False),
        ("many headers over 1 MiB", request(b"GET / HTTP/1.1", host, with_cookie,
                                            *[b"X-%d: " % i + MARK * 256 for i in range(1040)]),
         {400, 431}, False),
        # What a browser sends once a page on another port of the site has filled its jar.
        ("180 cookies of 4 KiB", request(b"GET / HTTP/1.1", host, b"Cookie: " + b"; ".join(
            b"c%d=" % i + b"v" * 4090 for i in range(180)) + b"; " + with_cookie[len(b"Cookie: "):]),
         set(), True),
        ("HTTP/1.0", request(b"GET / HTTP/1.0", host, with_cookie, b"X-" + MARK + b": 1"),
         {400, 505}, True),
        ("HTTP/9.9", request(b"GET / HTTP/9.9", host, with_cookie), {400, 505}, False),
        ("a request line with tabs", request(b"GET\t/\tHTTP/1.1", host, with_cookie), {400}, False),
    ]
    for what, raw, refusals, may_relay in cases:
        mark = recorder.mark()
        status, head, _ = exchange(port, raw)
        time.sleep(0.1)
        received = recorder.since(mark)
        if MARK in received:
            not_ok(f"{what}: broadwayd received {received[:200]!r}")
        elif received and not may_relay:
            not_ok(f"{what}: status {status}, yet broadwayd received {received[:200]!r}")
        elif not received and status not in refusals and not (status == 0 and not refusals):
            not_ok(f"{what}: status {status}, expected one of {sorted(refusals)}")
        else:
            ok(f"{what}: {status}, " + ("the constant form relayed" if received else "nothing relayed"))

    # Everything broadwayd ever got: request lines from the list only, and for each line
    # one head whatever the client sent (the WebSocket key aside, which the gate makes).
    forms = {}
    for head in recorder.heads:
        line = head.split(b"\r\n")[0]
        if line not in RELAYED_LINES:
            not_ok(f"broadwayd received the request line {line!r}")
            continue
        forms.setdefault(line, set()).add(re.sub(rb"(?im)^(sec-websocket-key:)[^\r\n]*", rb"\1", head))
    varied = {line: heads for line, heads in forms.items() if len(heads) > 1}
    if varied:
        not_ok(f"broadwayd received more than one form of a request: {varied}")
    elif all(head.split(b"\r\n")[0] in RELAYED_LINES for head in recorder.heads):
        ok(f"broadwayd received only {len(forms)} constant request forms, in {len(recorder.heads)} requests")
    return cookie


if __name__ == "__main__":
    main()
