#!/usr/bin/python3
"""Writes tls_prf_vectors.inc: TLS PRF outputs, master secrets, key blocks and Finished values
computed by the openssl command line (its TLS1-PRF key derivation), with the transcript hashes
from hashlib. Run from this folder: ./make_tls_prf_vectors.py > tls_prf_vectors.inc"""
import hashlib
import subprocess


def prf(digest, length, secret, label, seed):
    out = subprocess.run(
        ["openssl", "kdf", "-keylen", str(length), "-kdfopt", "digest:" + digest,
         "-kdfopt", "hexsecret:" + secret.hex(), "-kdfopt", "seed:" + label,
         "-kdfopt", "hexseed:" + seed.hex(), "TLS1-PRF"],
        check=True, capture_output=True, text=True).stdout
    return bytes.fromhex(out.strip().replace(":", ""))


def pattern(n):
    return bytes((i * 31 + 7) % 256 for i in range(n))


client_random = bytes(range(0x00, 0x20))
server_random = bytes(range(0x80, 0xA0))
premaster = bytes([3, 3]) + bytes(range(0x40, 0x6E))
transcript = pattern(300)
out = []


def emit(comment, name, fields):
    out.append("// " + comment)
    out.append("{" + ", ".join(fields) + "},")


def h(b):
    return '"' + b.hex() + '"'


# Masters: (protocol, suite, digest of the PRF, transcript hash function).
masters = {}
for proto, digest, thash in [
    ("spTls1", "MD5-SHA1", lambda t: hashlib.md5(t).digest() + hashlib.sha1(t).digest()),
    ("spTls12", "SHA256", lambda t: hashlib.sha256(t).digest()),
    ("spTls12_384", "SHA384", lambda t: hashlib.sha384(t).digest()),
]:
    m = prf(digest, 48, premaster, "master secret", client_random + server_random)
    ems = prf(digest, 48, premaster, "extended master secret", thash(transcript))
    cf = prf(digest, 12, m, "client finished", thash(transcript))
    sf = prf(digest, 12, m, "server finished", thash(transcript))
    masters[proto] = (digest, m)
    print("// %s, PRF over %s: master secret, extended master secret, client and server "
          "Finished" % (proto, digest))
    print("#define MASTER_%s %s" % (proto.upper(), h(m)))
    print("#define EXTENDED_MASTER_%s %s" % (proto.upper(), h(ems)))
    print("#define CLIENT_FINISHED_%s %s" % (proto.upper(), h(cf)))
    print("#define SERVER_FINISHED_%s %s" % (proto.upper(), h(sf)))

# Key blocks: name, protocol, suite, master, length.
print("#define KEY_BLOCKS \\")
rows = [
    ("TLS 1.0 AES-128-CBC-SHA", "spTls1", "caRSA_AES_128_CBC_SHA", "spTls1", 2 * 20 + 2 * 16 + 2 * 16),
    ("TLS 1.1 3DES-CBC-SHA", "spTls11", "caRSA_3DES_168_CBC_SHA", "spTls1", 2 * 20 + 2 * 24 + 2 * 8),
    ("TLS 1.0 RC4-128-SHA", "spTls1", "caRSA_RC4_128_SHA", "spTls1", 2 * 20 + 2 * 16),
    ("TLS 1.2 AES-128-CBC-SHA256", "spTls12", "caRSA_AES_128_CBC_SHA256", "spTls12", 2 * 32 + 2 * 16 + 2 * 16),
    ("TLS 1.2 AES-256-CBC-SHA (PRF SHA-256)", "spTls12", "caRSA_AES_256_CBC_SHA", "spTls12", 2 * 20 + 2 * 32 + 2 * 16),
    ("TLS 1.2 AES-128-GCM-SHA256", "spTls12", "caRSA_AES_128_GCM_SHA256", "spTls12", 2 * 16 + 2 * 4),
    ("TLS 1.2 AES-256-GCM-SHA384", "spTls12", "caRSA_AES_256_GCM_SHA384", "spTls12_384", 2 * 32 + 2 * 4),
    ("TLS 1.2 CHACHA20-POLY1305", "spTls12", "caECDHE_RSA_CHACHA20_POLY1305_SHA256", "spTls12", 2 * 32 + 2 * 12),
]
for name, proto, suite, master, length in rows:
    digest, m = masters[master]
    kb = prf(digest, length, m, "key expansion", server_random + client_random)
    print('  {"%s", %s, %s, %s, %s}, \\' % (name, proto, suite, "MASTER_" + master.upper(), h(kb)))
print()
