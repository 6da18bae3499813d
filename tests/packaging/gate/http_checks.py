#!/usr/bin/env python3
"""Plain HTTP clients against the gate: who gets in, who gets 403 and nothing more.

Usage: http_checks.py TOKEN_ADDRESS     every case, as the one who holds the token
       http_checks.py --stranger HOST:PORT
                                         only what someone without the token can try
       http_checks.py --cookie TOKEN_ADDRESS
                                         trades the token for the cookie and prints it
Prints one "ok - …" line per case; exits 1 on the first failure.
"""
import base64
import http.client
import os
import re
import socket
import sys

from results import read_head

COOKIE_NAME = re.compile(r"twoforms_[0-9a-f]{32}")
ADDRESS = re.compile(r"http://(127\.\d+\.\d+\.\d+):(\d+)/\?token=([0-9a-f]{64})")
# The gate's own address, 127.x.y.z as printed: what every request connects to.
HOST = ""


def fail(message):
    print(f"not ok - {message}")
    sys.exit(1)


def ok(message):
    print(f"ok - {message}")


def get(port, path, headers):
    """GET path from the gate with exactly these headers (Host included)."""
    conn = http.client.HTTPConnection(HOST, port, timeout=10)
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
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head, rest = read_head(s)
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


# The gate answers 403; a Host that is not even well formed may get a 400 first.
def refusal_carries_nothing(status, body):
    return status in (400, 403) and len(body) < 200 and b"broadway" not in body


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


def trade_token(port, token):
    """The token for the cookie: (response, "NAME=VALUE", attributes after it)."""
    response, _ = get(port, f"/?token={token}", {"Host": f"{HOST}:{port}", "Sec-Fetch-Site": "none"})
    attributes = [part.strip() for part in (response.getheader("Set-Cookie") or "").split(";")]
    return response, attributes[0], attributes[1:]


def main():
    global HOST
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--cookie":
        match = ADDRESS.fullmatch(args[1])
        HOST = match[1] if match else ""
        response, cookie, _ = trade_token(int(match[2]), match[3]) if match else (None, "", [])
        if not response or response.status != 303:
            fail(f"no cookie for {args[1]!r}")
        print(cookie)
        return
    if len(args) == 2 and args[0] == "--stranger" and (
            match := re.fullmatch(r"(127\.\d+\.\d+\.\d+):(\d+)", args[1])):
        HOST, port, token = match[1], int(match[2]), None
    elif len(args) == 1 and (match := ADDRESS.fullmatch(args[0])):
        HOST, port, token = match[1], int(match[2]), match[3]
    else:
        fail(f"usage: http_checks.py TOKEN_ADDRESS | --stranger HOST:PORT; got {args!r}")
    own = f"{HOST}:{port}"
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
    forged = {"Host": own, "Origin": origin, "Cookie": f"twoforms_{os.urandom(16).hex()}={token or guess}"}
    expect_ws_refused("the token as the cookie" if token else "a guessed cookie",
                      websocket(port, forged))
    if not token:
        return

    # The token is good for this address only: not under another name for this host.
    expect_refused("the token at localhost", *get(port, f"/?token={token}", {"Host": f"localhost:{port}"}))

    # The token buys a cookie of a name no other page can know, and a redirect to the
    # clean address.
    response, cookie, attributes = trade_token(port, token)
    location = response.getheader("Location")
    if response.status != 303 or location != "/":
        fail(f"the token: status {response.status}, Location {location!r}")
    name, _, value = cookie.partition("=")
    if not COOKIE_NAME.fullmatch(name) or len(value) < 32 or token in value or value in token:
        fail(f"the cookie is {cookie!r}")
    if sorted(attributes) != ["HttpOnly", "Path=/", "SameSite=Strict"]:
        fail(f"the cookie's attributes are {attributes}")
    ok("the token: 303 to /, a cookie of a random name, HttpOnly, SameSite=Strict")

    # With the cookie, the owner's own requests pass.
    response, body = get(port, "/", {"Host": own, "Cookie": cookie})
    if response.status != 200 or b"broadway.js" not in body:
        fail(f"the page with the cookie: {response.status} {body[:80]!r}")
    ok("the page with the cookie")
    # The same from an IPv6 socket, which reaches the gate as ::ffff:HOST (as Java's HTTP
    # client does): still the owner's.
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect((f"::ffff:{HOST}", port))
            s.sendall(f"GET / HTTP/1.1\r\nHost: {own}\r\nCookie: {cookie}\r\n"
                      "Connection: close\r\n\r\n".encode())
            head, _ = read_head(s)
    except OSError as error:
        head = str(error).encode()
    if not head.startswith(b"HTTP/1.1 200 "):
        fail(f"the page from an IPv6 socket to ::ffff:{HOST}: {head[:80]!r}")
    ok(f"the page from an IPv6 socket to ::ffff:{HOST}")
    for fetch_site in [None, "same-origin"]:
        headers = {"Host": own, "Origin": origin, "Cookie": cookie}
        if fetch_site:
            headers["Sec-Fetch-Site"] = fetch_site
        status, head, rest = websocket(port, headers)
        if status != 101 or b"sec-websocket-protocol: broadway" not in head.lower() or len(rest) < 2:
            fail(f"the WebSocket, Sec-Fetch-Site {fetch_site}: {status}, {len(rest)} bytes after the headers")
        if rest[0] & 0x0F not in (1, 2):
            fail(f"the WebSocket: first frame opcode {rest[0] & 0x0F}")
        ok(f"the WebSocket, Sec-Fetch-Site {fetch_site}: 101, the program's frames")

    # Another name for this host is another site to the browser: a user who binds [::1] or
    # 127.0.0.1 at this port could serve it.
    for host in [f"localhost:{port}", f"LOCALHOST:{port}", f"localhost.:{port}"]:
        expect_refused(f"Host {host}, with the cookie", *get(port, "/", {"Host": host, "Cookie": cookie}))
        expect_ws_refused(f"Host {host}, with the cookie",
                          websocket(port, {"Host": host, "Origin": f"http://{host}", "Cookie": cookie}))

    # Requests the browser says another site made are refused, even with the cookie.
    for fetch_site in ["cross-site", "same-site", "evil"]:
        expect_refused(f"Sec-Fetch-Site {fetch_site}, with the cookie",
                       *get(port, "/", {"Host": own, "Cookie": cookie, "Sec-Fetch-Site": fetch_site}))
        expect_ws_refused(f"Sec-Fetch-Site {fetch_site}, with the cookie", websocket(
            port, {"Host": own, "Origin": origin, "Cookie": cookie, "Sec-Fetch-Site": fetch_site}))

    # Pages on other ports of this host can set cookies the browser sends along: guesses at
    # the name, the name itself if they learnt it (before or after ours, or in a second
    # header). The owner still gets in.
    guesses = "; ".join(f"twoforms_{os.urandom(16).hex()}=0" for _ in range(3))
    for what, headers in [
            ("guessed names", [f"{guesses}; twoforms-gate-{port}=0; {cookie}"]),
            ("the same name before ours", [f"{name}=0; {cookie}"]),
            ("the same name after ours", [f"{cookie}; {name}={value[::-1]}"]),
            ("the same name in another header", [f"{name}=0", cookie]),
    ]:
        conn = http.client.HTTPConnection(HOST, port, timeout=10)
        conn.putrequest("GET", "/", skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", own)
        for value_ in headers:
            conn.putheader("Cookie", value_)
        conn.endheaders()
        response = conn.getresponse()
        response.read()
        conn.close()
        if response.status != 200:
            fail(f"the page behind {what}: {response.status}")
        status, _, rest = websocket(port, {"Host": own, "Origin": origin, "Cookie": "; ".join(headers)})
        if status != 101 or len(rest) < 2:
            fail(f"the WebSocket behind {what}: {status}")
        ok(f"the page and the WebSocket behind another page's cookies, {what}")

    # An upgrade anywhere but /socket is answered, not left hanging.
    for path in ["/", "/socketx"]:
        status, _, rest = websocket(port, {"Host": own, "Origin": origin, "Cookie": cookie}, path)
        if status not in (400, 404) or b"broadway" in rest:
            fail(f"an upgrade to {path}: status {status}")
        ok(f"an upgrade to {path}: {status}")

    # A wrong Host is refused even with the cookie: a rebinding page's requests carry its
    # own name.
    for host in ["evil.example", f"evil.example:{port}", f"{HOST}:{port + 1}", HOST,
                 f"127.0.0.1:{port}", "127.0.0.1", f"[::1]:{port}", f"{own}.evil.example", ""]:
        expect_refused(f"Host {host!r}, with the cookie", *get(port, "/", {"Host": host, "Cookie": cookie}))
        expect_ws_refused(f"Host {host!r}, with the cookie",
                          websocket(port, {"Host": host, "Origin": origin, "Cookie": cookie}))
    expect_refused("no Host, with the cookie", *get(port, "/", {"Cookie": cookie}))

    # Another origin's WebSocket is refused even with the cookie.
    for foreign in ["http://evil.example.com", f"http://{HOST}:{port + 1}", f"http://127.0.0.1:{port}",
                    "http://localhost", f"http://localhost:{port}", f"HTTP://{own}", f"http://{own}/",
                    f"https://{own}", "null", None]:
        headers = {"Host": own, "Cookie": cookie}
        if foreign is not None:
            headers["Origin"] = foreign
        expect_ws_refused(f"Origin {foreign!r}, with the cookie", websocket(port, headers))


if __name__ == "__main__":
    main()
