#!/usr/bin/env python3
"""Plain HTTP clients against the gate: who gets in, who gets 403 and nothing more.

Usage: http_checks.py TOKEN_ADDRESS     every case, as the one who holds the token
       http_checks.py --stranger PORT    only what someone without the token can try
Prints one "ok - …" line per case; exits 1 on the first failure.
"""
import base64
import http.client
import os
import re
import socket
import sys

FORBIDDEN_BODY = b"Forbidden\n"


def fail(message):
    print(f"not ok - {message}")
    sys.exit(1)


def ok(message):
    print(f"ok - {message}")


def get(port, path, headers):
    """GET path from the gate with exactly these headers (Host included)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
    for name, value in headers.items():
        conn.putheader(name, value)
    conn.endheaders()
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response, body


def websocket(port, headers, path="/socket"):
    """Opens a WebSocket to path. Returns (status, first frame bytes or None)."""
    key = base64.b64encode(os.urandom(16)).decode()
    lines = [f"GET {path} HTTP/1.1", "Upgrade: websocket", "Connection: Upgrade",
             f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13",
             "Sec-WebSocket-Protocol: broadway"]
    lines += [f"{name}: {value}" for name, value in headers.items()]
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1]) if head else 0
        if status != 101:
            # A refusal is an ordinary response: read its body, whose length it gives.
            length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
            while length and len(rest) < int(length[1]):
                chunk = s.recv(65536)
                if not chunk:
                    break
                rest += chunk
            return status, head, rest
        # The program's windows arrive as soon as the socket is open; read one frame.
        while len(rest) < 2:
            chunk = s.recv(65536)
            if not chunk:
                break
            rest += chunk
        return status, head, rest


# The gate answers 403; a Host that is not even well formed gets libsoup's own 400 first.
def refusal_carries_nothing(status, body):
    return body == FORBIDDEN_BODY if status == 403 else status == 400 and b"broadway" not in body


def expect_refused(what, response, body):
    if response.status not in (400, 403) or not refusal_carries_nothing(response.status, body):
        fail(f"{what}: status {response.status}, body {body[:80]!r}; expected 403 and nothing more")
    if response.getheader("Set-Cookie"):
        fail(f"{what}: a refusal set a cookie")
    ok(f"{what}: {response.status}, nothing of the program")


def expect_ws_refused(what, result):
    status, _, rest = result
    # The only bytes after the headers are the refusal's own body: no frame follows.
    if status not in (400, 403) or not refusal_carries_nothing(status, rest):
        fail(f"{what}: WebSocket status {status}, then {rest[:80]!r}; expected 403 and nothing more")
    ok(f"{what}: WebSocket {status}, no frames")


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--stranger" and args[1].isdigit():
        port, token = int(args[1]), None
    elif len(args) == 1 and (match := re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", args[0])):
        port, token = int(match[1]), match[2]
    else:
        fail(f"usage: http_checks.py TOKEN_ADDRESS | --stranger PORT; got {args!r}")
    own = f"127.0.0.1:{port}"
    origin = f"http://{own}"
    guess = os.urandom(32).hex()
    if token:
        guess = token[:-1] + ("0" if token[-1] != "0" else "1")

    # Without the secret nothing passes, whatever else the request gets right.
    for what, path in [("no token, the page", "/"),
                       ("no token, the script", "/broadway.js"),
                       ("a wrong token" + (", one digit off" if token else ""), f"/?token={guess}"),
                       ("a short token", f"/?token={guess[:32]}"),
                       ("an empty token", "/?token=")]:
        expect_refused(what, *get(port, path, {"Host": own}))
    expect_ws_refused("no cookie", websocket(port, {"Host": own, "Origin": origin}))
    forged = {"Host": own, "Origin": origin, "Cookie": f"twoforms-gate-{port}={token or guess}"}
    expect_ws_refused("the token as the cookie" if token else "a guessed cookie",
                      websocket(port, forged))
    if not token:
        return

    # The token buys a cookie and a redirect to the clean address.
    response, _ = get(port, f"/?token={token}", {"Host": own})
    cookie_header = response.getheader("Set-Cookie") or ""
    location = response.getheader("Location")
    if response.status != 303 or location != f"http://{own}/":
        fail(f"the token: status {response.status}, Location {location!r}")
    attributes = [part.strip() for part in cookie_header.split(";")]
    name, _, value = attributes[0].partition("=")
    if name != f"twoforms-gate-{port}" or not re.fullmatch(r"[0-9a-f]{64}", value) or value == token:
        fail(f"the cookie is {attributes[0]!r}")
    if "HttpOnly" not in attributes or "SameSite=Strict" not in attributes or "Path=/" not in attributes:
        fail(f"the cookie's attributes are {attributes[1:]}")
    ok("the token: 303 to the clean address, an HttpOnly SameSite=Strict cookie")
    cookie = f"{name}={value}"

    # With the cookie, the owner's own requests pass.
    response, body = get(port, "/", {"Host": own, "Cookie": cookie})
    if response.status != 200 or b"broadway.js" not in body:
        fail(f"the page with the cookie: {response.status} {body[:80]!r}")
    ok("the page with the cookie")
    for host in [own, f"localhost:{port}"]:
        status, head, rest = websocket(port, {"Host": host, "Origin": f"http://{host}", "Cookie": cookie})
        if status != 101 or b"sec-websocket-protocol: broadway" not in head.lower() or len(rest) < 2:
            fail(f"the WebSocket from {host}: {status}, {len(rest)} bytes after the headers")
        if rest[0] & 0x0F not in (1, 2):
            fail(f"the WebSocket from {host}: first frame opcode {rest[0] & 0x0F}")
        ok(f"the WebSocket from http://{host}: 101, the program's frames")

    # A page on another port of this host can set a cookie of the same name, which the
    # browser may send first: the owner still gets in.
    tossed = f"{name}=0; {cookie}"
    status, _, rest = websocket(port, {"Host": own, "Origin": origin, "Cookie": tossed})
    if status != 101 or len(rest) < 2:
        fail(f"the WebSocket behind a tossed cookie: {status}")
    ok("the WebSocket behind another page's cookie of the same name: 101")

    # An upgrade anywhere but /socket is answered, not left hanging.
    for path in ["/", "/socketx"]:
        status, _, rest = websocket(port, {"Host": own, "Origin": origin, "Cookie": cookie}, path)
        if status != 400 or b"broadway" in rest:
            fail(f"an upgrade to {path}: status {status}")
        ok(f"an upgrade to {path}: 400")

    # A wrong Host is refused even with the cookie: a rebinding page's requests carry its
    # own name.
    for host in ["evil.example", f"evil.example:{port}", f"127.0.0.1:{port + 1}", "127.0.0.1",
                 f"[::1]:{port}", f"127.0.0.1:{port}.evil.example", ""]:
        expect_refused(f"Host {host!r}, with the cookie", *get(port, "/", {"Host": host, "Cookie": cookie}))
        expect_ws_refused(f"Host {host!r}, with the cookie",
                          websocket(port, {"Host": host, "Origin": origin, "Cookie": cookie}))
    expect_refused("no Host, with the cookie", *get(port, "/", {"Cookie": cookie}))

    # Another origin's WebSocket is refused even with the cookie.
    for foreign in ["http://evil.example.com", f"http://127.0.0.1:{port + 1}", "http://localhost",
                    f"https://127.0.0.1:{port}", "null", None]:
        headers = {"Host": own, "Cookie": cookie}
        if foreign is not None:
            headers["Origin"] = foreign
        expect_ws_refused(f"Origin {foreign!r}, with the cookie", websocket(port, headers))


if __name__ == "__main__":
    main()
