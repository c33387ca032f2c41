"""A relay script for the HTTP tunnel transport's tests, with a TCP echo target.

Standard library only. Prints "<http port> <echo port> <https port>" (the https port is 0 when
the openssl command line or the ssl module is missing), then serves on 127.0.0.1 until its
standard input closes.

The script lives at http://127.0.0.1:<port>/<mode>/<tag>/ (a path ending in ".php" after it
works too). Actions come as "?a=<letter>&port=<handle>"; connect and test also carry s, p and id.
Every answer body starts with "OK:" or "ER:". The mode picks how the script misbehaves; every
request of a tag is written down, one line each, and GET /log/<tag> answers those lines.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

lock = threading.Condition()
logs = {}  # tag -> lines
sessions = {}  # connection id -> Session
next_handle = [4711]

# The keep-alive seconds of the test answer.
KEEP_ALIVE = {"ka": 2, "kafail": 2}
# Answers that replace the normal one: mode -> {action: body}.
OVERRIDES = {
    "ermsg": {"w": b"ER:target refused", "r": b"ER:target refused"},
    "erempty": {"w": b"ER:", "r": b"ER:"},
    "badflag": {"w": b"XY:odd answer", "r": b"XY:odd answer"},
    "short": {"w": b"OK", "r": b"OK", "s": b"OK"},
    "oneline": {"t": b"OK:4711\n"},
    "kafail": {"l": b"ER:keep-alive refused"},
}


class Session:
    """The target connection of one tunnel; a reader thread buffers what the target sends."""

    def __init__(self, sock, handle):
        self.sock = sock
        self.handle = handle
        self.data = bytearray()
        self.closed = False
        self.writes = 0
        self.cond = threading.Condition()
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def wait(self, seconds):
        with self.cond:
            self.cond.wait_for(lambda: self.data or self.closed, seconds)
            return bool(self.data)

    def take(self):
        with self.cond:
            out = bytes(self.data)
            self.data.clear()
            return out


def note(tag, line):
    with lock:
        logs.setdefault(tag, []).append(line)
        lock.notify_all()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, body, status=200, reason=None):
        self.send_response(status, reason)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        url = urlsplit(self.path)
        parts = [p for p in url.path.split("/") if p]
        if len(parts) == 2 and parts[0] == "log":
            with lock:
                text = "\n".join(logs.get(parts[1], []))
            return self.answer(text.encode())
        if len(parts) < 2:
            return self.answer(b"", 404)
        mode, tag = parts[0], parts[1]
        query = parse_qs(url.query, keep_blank_values=True)
        one = {k: v[0] for k, v in query.items()}
        action = one.get("a", "?")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        line = "%s %s port=%s n=%d" % (action, self.command, one.get("port", "-"), len(body))
        if action in ("c", "t"):
            line += " s=%s p=%s id=%s keys=%s" % (
                one.get("s"), one.get("p"), one.get("id"), ",".join(sorted(query)))
            line += " counts=%s" % ",".join(str(len(v)) for _, v in sorted(query.items()))
        if action == "c":
            line += " auth=%s cache=%s|%s path=%s" % (
                self.headers.get("Authorization"), self.headers.get("Cache-Control"),
                self.headers.get("Pragma"), self.path)
        note(tag, line)
        handler = getattr(self, "act_" + action, None)
        if handler is None:
            return self.answer(b"ER:unknown action")
        override = OVERRIDES.get(mode, {}).get(action)
        if override is not None and action not in ("c",):
            if action == "t":
                self.find(one.get("id"))
            return self.answer(override)
        handler(mode, one, body)

    def find(self, cid, wait=1.0):
        with lock:
            lock.wait_for(lambda: cid in sessions, wait)
            return sessions.get(cid)

    def session(self, one):
        with lock:
            for s in sessions.values():
                if str(s.handle) == one.get("port"):
                    return s
        return None

    def act_c(self, mode, one, body):
        if mode == "fail500":
            return self.answer(b"ER:broken", 500, "script broke")
        try:
            sock = socket.create_connection((one.get("s"), int(one.get("p"))), 5)
        except (OSError, ValueError, TypeError):
            return self.answer(b"ER:cannot connect to target")
        with lock:
            handle = next_handle[0]
            next_handle[0] += 1
            sessions[one.get("id")] = Session(sock, handle)
            lock.notify_all()
        self.answer(b"OK:")

    def act_t(self, mode, one, body):
        if mode == "silent":
            # Longer than the client's test time-out, then the connection just ends.
            time.sleep(1.5)
            self.close_connection = True
            return
        s = self.find(one.get("id"))
        if s is None:
            return self.answer(b"ER:unknown connection id")
        self.answer(b"OK:%d\n%d\n" % (s.handle, KEEP_ALIVE.get(mode, 60)))

    def act_w(self, mode, one, body):
        s = self.session(one)
        if s is None:
            return self.answer(b"ER:unknown handle")
        s.writes += 1
        if mode == "w2fail" and s.writes == 2:
            return self.answer(b"ER:second piece refused")
        try:
            s.sock.sendall(body)
        except OSError:
            return self.answer(b"ER:target connection lost")
        self.answer(b"OK:")

    def act_r(self, mode, one, body):
        s = self.session(one)
        if s is None:
            return self.answer(b"ER:unknown handle")
        s.wait(5)
        self.answer(b"OK:" + s.take())

    def act_s(self, mode, one, body):
        s = self.session(one)
        if s is None:
            return self.answer(b"ER:unknown handle")
        if mode != "nodata" and s.wait(0.3):
            return self.answer(b"OK:")
        if mode == "nodata":
            time.sleep(0.3)
        self.answer(b"TO:")

    def act_l(self, mode, one, body):
        self.answer(b"OK:")

    def act_x(self, mode, one, body):
        s = self.session(one)
        if s is not None:
            with lock:
                sessions.pop(next(k for k, v in sessions.items() if v is s), None)
            try:
                s.sock.close()
            except OSError:
                pass
        self.answer(b"OK:")


def echo_client(conn):
    with conn:
        while True:
            try:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                conn.sendall(chunk)
            except OSError:
                return


def echo_server(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=echo_client, args=(conn,), daemon=True).start()


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=echo_server, args=(listener,), daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    folder, tls_port = tempfile.mkdtemp(prefix="hx-tunnel-"), 0
    try:
        tls_port = serve_tls(folder)
    except (OSError, subprocess.CalledProcessError):
        pass
    print("%d %d %d" % (server.server_address[1], listener.getsockname()[1], tls_port), flush=True)
    while sys.stdin.read(1):
        pass
    shutil.rmtree(folder, ignore_errors=True)
    os._exit(0)


def serve_tls(folder):
    """The same script behind https, with a self-signed certificate for 127.0.0.1."""
    from selfsigned import context_in
    _, context = context_in(folder)

    class TlsServer(ThreadingHTTPServer):
        daemon_threads = True

        def get_request(self):
            sock, address = self.socket.accept()
            sock.settimeout(10)
            return context.wrap_socket(sock, server_side=True), address

        def handle_error(self, request, address):
            pass

    tls = TlsServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=tls.serve_forever, daemon=True).start()
    return tls.server_address[1]


if __name__ == "__main__":
    main()
