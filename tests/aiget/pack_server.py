#!/usr/bin/env python3
"""A stand-in for the AI pack's download servers, on 127.0.0.1 only.

usage: pack_server.py FILES_DIR STATE_DIR
Binds a free port, prints it on one line, then serves until killed. It answers HEAD and GET
with Content-Length and single "bytes=N-" ranges, also as an HTTP proxy (absolute addresses).
A request for .../NAME serves FILES_DIR/NAME; "engine-*.zip" serves engine.zip.

Misbehaviour is read from STATE_DIR/rules.json (re-read when it changes): a list of rules
{"path": "/pub/model.gguf", "method": "GET", "times": 1, ...} where the first rule that fits
the path (and method) and has times left is used, with any of
  "status": N          answer N with an empty body
  "redirect": ADDRESS  answer 302 to ADDRESS
  "length": TEXT|null  the Content-Length text of a HEAD answer (null: none)
  "ignore_range": true answer 200 with the whole file
  "cut_after": N       send the headers and N body bytes, then drop the connection
  "serve": NAME        serve FILES_DIR/NAME instead
  "stall": SECONDS     wait before answering
  "rate": BYTES        send about BYTES per second
  "piece": BYTES       with "rate": the size of each send (default 16384)
  "extra": N           a GET body carries N more bytes after the file (counted in its length)
  "endless": true      a GET body goes on after the file without end (no Content-Length; the
                       connection ends it), until the client stops reading
Every request is appended to STATE_DIR/log.jsonl as {"method", "path", "range", "rule"}.
"""
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

FILES, STATE = sys.argv[1], sys.argv[2]
lock = threading.Lock()
rules_state = {"text": None, "rules": []}


def current_rules():
    # The file holds {"generation": N, "rules": [...]}; a new text starts the counts afresh.
    try:
        with open(os.path.join(STATE, "rules.json")) as f:
            text = f.read()
    except FileNotFoundError:
        return []
    if text != rules_state["text"]:
        rules_state["rules"] = json.loads(text)["rules"]
        rules_state["text"] = text
    return rules_state["rules"]


def pick_rule(method, path):
    with lock:
        for rule in current_rules():
            if rule.get("path") not in (None, path):
                continue
            if rule.get("method") not in (None, method):
                continue
            left = rule.get("times")
            if left is not None:
                if left <= 0:
                    continue
                rule["times"] = left - 1
            return rule
        return {}


def log(entry):
    with lock, open(os.path.join(STATE, "log.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        method = "HEAD" if head else "GET"
        path = urlsplit(self.path).path
        rng = self.headers.get("Range")
        rule = pick_rule(method, path)
        log({"method": method, "path": path, "range": rng, "rule": rule})
        if "stall" in rule:
            time.sleep(rule["stall"])
        if "status" in rule:
            self.send_response(rule["status"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "redirect" in rule:
            self.send_response(302)
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = rule.get("serve") or path.rsplit("/", 1)[-1]
        if name.startswith("engine-") and name.endswith(".zip"):
            name = "engine.zip"
        full = os.path.join(FILES, name)
        if "/" in name or not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(full)
        start = 0
        if rng and rng.startswith("bytes=") and rng.endswith("-") and not rule.get("ignore_range"):
            start = int(rng[6:-1])
        if start > size:
            self.send_response(416)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(206 if start else 200)
        endless = not head and rule.get("endless")
        if head and "length" in rule:
            if rule["length"] is not None:
                self.send_header("Content-Length", rule["length"])
        elif endless:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            extra = 0 if head else rule.get("extra", 0)
            self.send_header("Content-Length", str(size - start + extra))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.end_headers()
        if head:
            return
        try:
            self.send_body(full, start, size, rule)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True  # the client stopped reading

    def send_body(self, full, start, size, rule):
        count = size - start
        cut = rule.get("cut_after")
        if cut is not None:
            count = min(count, cut)
        with open(full, "rb") as f:
            if "rate" not in rule:
                if count > 0:
                    self.request.sendfile(f, start, count)
            else:
                f.seek(start)
                piece = rule.get("piece", 16384)
                sent = 0
                while sent < count:
                    data = f.read(min(piece, count - sent))
                    self.wfile.write(data)
                    sent += len(data)
                    time.sleep(len(data) / rule["rate"])
        try:
            self.send_junk(rule)
        except OSError:
            pass  # the client stopped reading
        if cut is not None or rule.get("endless"):
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.close_connection = True

    def send_junk(self, rule):
        junk = bytes(range(256)) * 256
        left = rule.get("extra", 0)
        while left > 0:
            self.wfile.write(junk[:left])
            left -= min(left, len(junk))
        # Without end for the client; a bound here only keeps a faulty client from running
        # the stand-in for ever.
        sent = 0
        while rule.get("endless") and sent < (1 << 30):
            self.wfile.write(junk)
            sent += len(junk)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
