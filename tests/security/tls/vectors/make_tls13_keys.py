#!/usr/bin/env python3
"""Writes tls13_keys.inc: self-signed certificates and their private keys made by the openssl
command line (RSA, RSASSA-PSS with and without parameters, P-256, P-384, P-521, Ed25519), and
for each a TLS 1.3 server CertificateVerify signature made by Python's cryptography package over
a fixed transcript, for the verifier to check against an outside signer.

Run from this folder: python3 make_tls13_keys.py > tls13_keys.inc
"""
import hashlib
import os
import subprocess
import tempfile

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa

# The transcript the tests feed in before checking the signatures.
TRANSCRIPT = b"TLS 1.3 CertificateVerify test transcript"

KEYS = [
    # name, genpkey arguments, scheme code, hash
    ("Rsa", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"], 0x0804, hashes.SHA256()),
    ("RsaPss", ["-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048"], 0x0809,
     hashes.SHA256()),
    ("RsaPss384", ["-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048", "-pkeyopt",
                   "rsa_pss_keygen_md:sha384", "-pkeyopt", "rsa_pss_keygen_mgf1_md:sha384",
                   "-pkeyopt", "rsa_pss_keygen_saltlen:48"], 0x080a, hashes.SHA384()),
    ("P256", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"], 0x0403,
     hashes.SHA256()),
    ("P384", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"], 0x0503,
     hashes.SHA384()),
    ("P521", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"], 0x0603,
     hashes.SHA512()),
    ("Ed25519", ["-algorithm", "ED25519"], 0x0807, None),
]


def content(th):
    return b"\x20" * 64 + b"TLS 1.3, server CertificateVerify" + b"\x00" + th


def sign(key_pem, code, hash_alg, th):
    key = serialization.load_pem_private_key(key_pem, None)
    data = content(th)
    if isinstance(key, rsa.RSAPrivateKey):
        return key.sign(data, padding.PSS(padding.MGF1(hash_alg), hash_alg.digest_size), hash_alg)
    if isinstance(key, ec.EllipticCurvePrivateKey):
        return key.sign(data, ec.ECDSA(hash_alg))
    if isinstance(key, ed25519.Ed25519PrivateKey):
        return key.sign(data)
    raise ValueError(code)


def literal(text):
    lines = text.strip().split("\n")
    return "\n".join('    "%s\\n"' % line for line in lines)


def main():
    out = ["// Made by make_tls13_keys.py (openssl keys and certificates, cryptography signatures).",
           "// The transcript the signatures are over:",
           'constexpr const char* kSignedTranscript = "%s";' % TRANSCRIPT.decode()]
    with tempfile.TemporaryDirectory() as tmp:
        for name, args, code, hash_alg in KEYS:
            key = os.path.join(tmp, name + ".key")
            cert = os.path.join(tmp, name + ".crt")
            subprocess.run(["openssl", "genpkey", *args, "-out", key], check=True,
                           capture_output=True)
            subprocess.run(["openssl", "req", "-new", "-x509", "-key", key, "-out", cert,
                            "-days", "36500", "-subj", "/CN=" + name.lower() + ".test"],
                           check=True, capture_output=True)
            key_pem = open(key, "rb").read()
            cert_pem = open(cert, "rb").read()
            # The transcript hash is the suite's: SHA-384 for the 48-byte tests, else SHA-256.
            suite384 = hash_alg is not None and hash_alg.digest_size == 48
            th = (hashlib.sha384 if suite384 else hashlib.sha256)(TRANSCRIPT).digest()
            sig = sign(key_pem, code, hash_alg, th)
            out.append("constexpr const char* k%sKey =\n%s;" % (name, literal(key_pem.decode())))
            out.append("constexpr const char* k%sCertificate =\n%s;" %
                       (name, literal(cert_pem.decode())))
            out.append('constexpr UInt16 k%sScheme = 0x%04x;' % (name, code))
            out.append('constexpr bool k%sSuite384 = %s;' % (name, "true" if suite384 else "false"))
            out.append('constexpr const char* k%sSignature = "%s";' % (name, sig.hex()))
    print("\n".join(out))


if __name__ == "__main__":
    main()
