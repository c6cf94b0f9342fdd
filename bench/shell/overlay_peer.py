#!/usr/bin/env python3
"""An overlay page as the app's local server meets it, on 127.0.0.1 only, standard library only.

  overlay_peer.py PORT HOLD_MS   connects to ws://127.0.0.1:PORT/ws, says hello, answers every
                                 play with "played" at once and "ended" HOLD_MS later; prints
                                 "connected" and then "play N" for the Nth play it was sent.
"""
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "floods"))
from peers import frame, read_frame, ws_connect  # noqa: E402


def main(port, hold_ms):
    s, head = ws_connect(port, b"/ws")
    if not head.startswith(b"HTTP/1.1 101"):
        sys.exit("refused: " + head.split(b"\r\n", 1)[0].decode())
    lock = threading.Lock()

    def send(obj):
        with lock:
            s.sendall(frame(1, json.dumps(obj).encode(), mask=True))

    def end_later(play_id):
        time.sleep(hold_ms / 1000)
        send({"type": "ended", "playId": play_id})

    send({"type": "hello"})
    print("connected", flush=True)
    plays = 0
    while True:
        op, data = read_frame(s)
        if op == 8:
            return
        if op == 9:
            with lock:
                s.sendall(frame(10, data, mask=True))
            continue
        if op != 1:
            continue
        msg = json.loads(data)
        if msg.get("type") != "play":
            continue
        plays += 1
        send({"type": "played", "playId": msg["playId"], "audio": True, "obs": False})
        threading.Thread(target=end_later, args=(msg["playId"],), daemon=True).start()
        print("play %d" % plays, flush=True)


if __name__ == "__main__":
    try:
        main(int(sys.argv[1]), float(sys.argv[2]))
    except ConnectionError:
        pass
