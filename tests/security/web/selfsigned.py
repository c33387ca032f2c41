"""A fresh self-signed certificate for 127.0.0.1 made by the openssl command line, for the TLS
test servers, and a server context that presents it.

The context's versions and TLS 1.2 suites are set here, so that neither this Python's own
defaults nor the machine's decide them; its TLS 1.3 suites, groups and signature algorithms come
from the tests' OpenSSL configuration (OPENSSL_CONF, set by the test programs)."""
import os
import ssl
import subprocess
import tempfile

# The TLS 1.2 suites the servers take, best first.
TLS12_SUITES = ("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:@SECLEVEL=1")


def context_in(folder):
    """Writes cert.pem and key.pem into folder; the certificate's path and a server context with
    the pair loaded."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return cert, server_context_for(cert, key)


def server_context_for(cert, key):
    """A TLS 1.2 and 1.3 server context presenting the certificate and key."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_3
    context.set_ciphers(TLS12_SUITES)
    context.load_cert_chain(cert, key)
    return context


def server_context(prefix):
    """As context_in, in a new temporary folder named by prefix, which the caller removes; the
    folder, the certificate's path and the context."""
    folder = tempfile.mkdtemp(prefix=prefix)
    cert, context = context_in(folder)
    return folder, cert, context
