# An HTTPS test server for the web client: makes its own self-signed certificate for 127.0.0.1
# with the openssl command line, prints its port and the certificate's path, and serves until
# its standard input closes. /count answers the number of TLS connections accepted so far,
# /reused whether the connection's handshake resumed a session, /drip-head sends its head a
# byte (a TLS record) every 100 ms, /until-close sends a body that ends with the connection
# (after close_notify when the request has X-Close-Notify).
import http.server
import shutil
import sys
import threading
import time

from selfsigned import server_context

folder, cert, context = server_context("hx-https-")
accepted = 0
plain_port = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, body, status=200, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/count":
            self.reply(str(accepted).encode())
        elif self.path == "/reused":
            # Whether this connection's TLS handshake resumed an earlier session.
            self.reply(b"1" if self.connection.session_reused else b"0")
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in (b"first,", b"second,", b"x" * 5000):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        elif self.path == "/drip-head":
            try:
                for byte in b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Padding: %s\r\n\r\nok" % (
                        b"p" * 40):
                    self.wfile.write(bytes([byte]))
                    time.sleep(0.1)
            except OSError:
                pass
            self.close_connection = True
        elif self.path == "/until-close":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end")
            self.close_connection = True
            if self.headers.get("X-Close-Notify"):
                self.connection.unwrap().close()
        elif self.path == "/to-http":
            self.reply(b"", 302, [("Location", "http://127.0.0.1:%d/plain" % plain_port)])
        else:
            self.reply(b"hello over tls")

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        self.reply(b"got:" + body)


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        global accepted
        sock, address = self.socket.accept()
        accepted += 1
        sock.settimeout(10)
        return context.wrap_socket(sock, server_side=True), address

    def handle_error(self, request, address):
        pass


class PlainHandler(Handler):
    def do_GET(self):
        self.reply(b"plain")


plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PlainHandler)
plain_port = plain.server_address[1]
server = TlsServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
threading.Thread(target=plain.serve_forever, daemon=True).start()
print(server.server_address[1], cert, flush=True)
sys.stdin.read()
shutil.rmtree(folder, ignore_errors=True)
