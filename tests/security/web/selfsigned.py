"""A fresh self-signed certificate for 127.0.0.1 made by the openssl command line, for the TLS
test servers, and a server context that presents it."""
import os
import ssl
import subprocess
import tempfile


def context_in(folder):
    """Writes cert.pem and key.pem into folder; the certificate's path and a server context with
    the pair loaded."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return cert, context


def server_context(prefix):
    """As context_in, in a new temporary folder named by prefix, which the caller removes; the
    folder, the certificate's path and the context."""
    folder = tempfile.mkdtemp(prefix=prefix)
    cert, context = context_in(folder)
    return folder, cert, context
