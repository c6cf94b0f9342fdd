#!/usr/bin/env python3
"""Flood peers for floods.sh, on 127.0.0.1 only, standard library only.

  peers.py chat PORT SECS    a chat server: takes the login, confirms the join, and after a line
                             on stdin floods chat lines for SECS seconds, then pings for SECS
                             seconds; prints "listening", "joined", "lines done", "pings done".
  peers.py widgets PORT N    N widget pages of the app's server on PORT, each sending most of a
                             frame that declares 15 MiB, then holding; prints "open K of N" and
                             "holding"; ends when stdin closes.

Each peer is a section of its own in floods.sh; a new path gets a new mode here.
"""
import base64
import hashlib
import os
import socket
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def say(text):
    print(text, flush=True)


def frame(opcode, payload, mask=False):
    head = bytes([0x80 | opcode])
    n = len(payload)
    bit = 0x80 if mask else 0
    if n < 126:
        head += bytes([bit | n])
    elif n < 65536:
        head += bytes([bit | 126]) + struct.pack("!H", n)
    else:
        head += bytes([bit | 127]) + struct.pack("!Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def read_frame(conn):
    def exact(n):
        out = b""
        while len(out) < n:
            got = conn.recv(n - len(out))
            if not got:
                raise ConnectionError("closed")
            out += got
        return out

    b0, b1 = exact(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", exact(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", exact(8))[0]
    key = exact(4) if b1 & 0x80 else None
    data = exact(n)
    if key:
        data = bytes(b ^ key[i % 4] for i, b in enumerate(data))
    return b0 & 0x0F, data


def drain(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def chat(port, secs):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(4)
    say("listening")
    conn, _ = srv.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        head += conn.recv(4096)
    key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:")][0]
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    for _ in range(4):  # CAP, PASS, NICK, JOIN
        read_frame(conn)
    conn.sendall(frame(1, b":tmi.twitch.tv 366 justinfan1 #flood :End of /NAMES list"))
    say("joined")
    sys.stdin.readline()  # the go
    threading.Thread(target=drain, args=(conn,), daemon=True).start()

    line = b"@badges=;color=#FF0000;display-name=Flooder;user-id=1 :flooder!flooder@x PRIVMSG #flood :" + b"spam " * 40
    lines = b"".join(frame(1, line) for _ in range(256))
    pings = b"".join(frame(9, b"p%d" % i) for i in range(4096))
    for batch, done in ((lines, "lines done"), (pings, "pings done")):
        end = time.monotonic() + secs
        while time.monotonic() < end:
            conn.sendall(batch)
        say(done)
    conn.close()


def ws_connect(port, path):
    """A WebSocket client of the app's server on PORT: the socket and the answer's head."""
    s = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16))
    s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\n\r\n" % (path, port, key))
    answer = b""
    while b"\r\n\r\n" not in answer:
        got = s.recv(4096)
        if not got:
            break
        answer += got
    return s, answer


def widgets(port, count):
    size = 15 * 1024 * 1024
    held = []
    chunk = b"x" * 65536
    for i in range(count):
        s, answer = ws_connect(port, b"/widget/ws")
        held.append(s)
        if not answer.startswith(b"HTTP/1.1 101"):
            continue
        s.settimeout(5)
        try:
            s.sendall(bytes([0x82, 0x80 | 127]) + struct.pack("!Q", size) + os.urandom(4))
            sent = 0
            while sent < size - len(chunk):
                s.sendall(chunk)
                sent += len(chunk)
        except OSError:
            pass  # the server cut the page off
        say("open %d of %d" % (i + 1, count))
    say("holding")
    sys.stdin.read()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "chat":
        chat(int(sys.argv[2]), float(sys.argv[3]))
    elif mode == "widgets":
        widgets(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit("unknown mode " + mode)
