#!/usr/bin/env python3
"""A tip service on 127.0.0.1 that floods its socket session with "menu" and "account" notices
and answers the streamer REST calls, fast or after a delay; it counts the REST calls and the
most that were in flight at once, and prints both when it is stopped (SIGTERM).

Usage: tip_service.py PORT_FILE [REST_DELAY_SECONDS]"""
import base64
import hashlib
import http.server
import json
import signal
import socket
import struct
import sys
import threading
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
lock = threading.Lock()
stats = {"rest": 0, "in_flight": 0, "most_in_flight": 0, "notices": 0, "sessions": 0}
delay = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0


def frame(text):
    data = text.encode()
    if len(data) < 126:
        return bytes([0x81, len(data)]) + data
    return bytes([0x81, 126]) + struct.pack(">H", len(data)) + data


def read_frames(sock, on_text):
    """Reads the client's masked frames; calls on_text for each text frame."""
    buf = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except OSError:
            return
        if not chunk:
            return
        buf += chunk
        while len(buf) >= 2:
            op, ln = buf[0] & 0x0F, buf[1] & 0x7F
            pos = 2
            if ln == 126:
                if len(buf) < 4:
                    break
                ln, pos = struct.unpack(">H", buf[2:4])[0], 4
            elif ln == 127:
                if len(buf) < 10:
                    break
                ln, pos = struct.unpack(">Q", buf[2:10])[0], 10
            if len(buf) < pos + 4 + ln:
                break
            mask = buf[pos:pos + 4]
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(buf[pos + 4:pos + 4 + ln]))
            buf = buf[pos + 4 + ln:]
            if op == 1:
                on_text(payload.decode(errors="replace"))
            elif op == 8:
                return


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/api/live" and self.headers.get("Upgrade", "").lower() == "websocket":
            return self.flood()
        self.rest()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_GET

    def rest(self):
        with lock:
            stats["rest"] += 1
            stats["in_flight"] += 1
            stats["most_in_flight"] = max(stats["most_in_flight"], stats["in_flight"])
        try:
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                self.rfile.read(length)
            if delay:
                time.sleep(delay)
            body = json.dumps({"slug": "bench_stream"} if self.path == "/api/streamer" else {}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        finally:
            with lock:
                stats["in_flight"] -= 1

    def flood(self):
        key = self.headers["Sec-WebSocket-Key"]
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        sock = self.connection
        with lock:
            stats["sessions"] += 1
        pongs = []
        reader = threading.Thread(target=read_frames, args=(sock, lambda t: t == "ping" and pongs.append(1)), daemon=True)
        reader.start()
        burst = b"".join(frame('{"t":"menu"}' if i % 2 else '{"t":"account"}') for i in range(500))
        try:
            while reader.is_alive():
                while pongs:
                    pongs.pop()
                    sock.sendall(frame("pong"))
                sock.sendall(burst)
                with lock:
                    stats["notices"] += 500
        except OSError:
            pass
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # the application gave a call up or went away: nothing to tell


def main():
    server = Server(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w") as f:
        f.write(str(server.server_address[1]))

    def stop(*_):
        threading.Thread(target=server.shutdown).start()

    signal.signal(signal.SIGTERM, stop)
    server.serve_forever()
    with lock:
        print(json.dumps(stats))


if __name__ == "__main__":
    main()
