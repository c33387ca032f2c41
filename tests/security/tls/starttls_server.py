# A one-connection STARTTLS server for the client component's tests: prints its port, reads a
# plain "STARTTLS" line, answers "220 go", wraps the socket with Python's ssl module, echoes one
# message reversed and prints the negotiated version and the server name the client sent.
# Its versions and TLS 1.2 suites are its own; its TLS 1.3 suites, groups and signature
# algorithms come from the tests' OpenSSL configuration (OPENSSL_CONF, set by the test program).
import socket
import ssl
import sys

chain, key, version = sys.argv[1], sys.argv[2], sys.argv[3]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(chain, key)
context.set_ciphers("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                    "ECDHE-ECDSA-CHACHA20-POLY1305:@SECLEVEL=1")
fixed = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}.get(version)
context.minimum_version = fixed or ssl.TLSVersion.TLSv1_2
context.maximum_version = fixed or ssl.TLSVersion.TLSv1_3
names = []
context.sni_callback = lambda sock, name, ctx: names.append(name)

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(10)
print(listener.getsockname()[1], flush=True)
try:
    conn, _ = listener.accept()
    conn.settimeout(10)
    line = b""
    while not line.endswith(b"\r\n"):
        b = conn.recv(1)
        if not b:
            raise SystemExit(0)
        line += b
    if line != b"STARTTLS\r\n":
        raise SystemExit(1)
    conn.sendall(b"220 go\r\n")
    tls = context.wrap_socket(conn, server_side=True)
    data = tls.recv(1000)
    tls.sendall(data[::-1])
    print(tls.version(), names[0] if names else "-", flush=True)
    try:
        tls.unwrap()
    except (ssl.SSLError, OSError):
        pass
except (ssl.SSLError, OSError) as e:
    print("failed", type(e).__name__, flush=True)
