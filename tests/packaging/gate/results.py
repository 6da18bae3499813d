"""What the gate's test clients share: their result lines, and reading a response's head."""
import sys

failures = 0


def ok(message):
    print(f"ok - {message}", flush=True)


def not_ok(message):
    global failures
    failures += 1
    print(f"not ok - {message}", flush=True)


def finish():
    """Exits 1 if any check failed."""
    sys.exit(1 if failures else 0)


def read_head(sock, chunk_size=65536):
    """Reads up to the end of a response's header block: (head, what came after it). Stops
    early, with what it has, if the peer closes."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(chunk_size)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest
