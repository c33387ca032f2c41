#!/usr/bin/python3
"""Writes ssl3_vectors.inc: SSL 3.0 values composed here from the RFC 6101 formulas with hashlib
(key derivation 6.1-6.2.2, record MAC 5.2.3.1, CertificateVerify 5.6.8, Finished 5.6.9), and
protected records built with the python cryptography package's RC4 and 3DES.
Run from this folder: ./make_ssl3_vectors.py > ssl3_vectors.inc"""
import hashlib
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4, TripleDES
except ImportError:
    ARC4, TripleDES = algorithms.ARC4, algorithms.TripleDES

HASHES = {"MD5": (hashlib.md5, 48), "SHA1": (hashlib.sha1, 40)}


def kdf(secret, seed, n):
    out = b""
    i = 1
    while len(out) < n:
        salt = bytes([0x40 + i]) * i
        out += hashlib.md5(secret + hashlib.sha1(salt + secret + seed).digest()).digest()
        i += 1
    return out[:n]


def record_mac(alg, secret, seq, ctype, fragment):
    h, pad = HASHES[alg]
    inner = h(secret + b"\x36" * pad + struct.pack(">QBH", seq, ctype, len(fragment)) +
              fragment).digest()
    return h(secret + b"\x5c" * pad + inner).digest()


def handshake_mac(alg, master, messages):
    h, pad = HASHES[alg]
    inner = h(messages + master + b"\x36" * pad).digest()
    return h(master + b"\x5c" * pad + inner).digest()


def md5_sha1_mac(master, messages):
    return handshake_mac("MD5", master, messages) + handshake_mac("SHA1", master, messages)


def pattern(n, seed=0):
    return bytes((i * 31 + 7 + seed) % 256 for i in range(n))


def h(b):
    return '"' + b.hex() + '"'


client_random = bytes(range(0x00, 0x20))
server_random = bytes(range(0x80, 0xA0))
premaster = bytes([3, 0]) + bytes(range(0x40, 0x6E))
transcript = pattern(300)

master = kdf(premaster, client_random + server_random, 48)
print("// The master secret: 48 bytes of the derivation over the premaster secret and")
print("// client random || server random.")
print("#define SSL3_MASTER %s" % h(master))
print("// 416 bytes (26 blocks) of the derivation over the premaster secret, seed kept in order")
print("// and exchanged (server random || client random).")
print("#define SSL3_STREAM_KEEP %s" % h(kdf(premaster, client_random + server_random, 416)))
print("#define SSL3_STREAM_SWAP %s" % h(kdf(premaster, server_random + client_random, 416)))
print("// The handshake MACs over the transcript: the CertificateVerify digest (no sender) and")
print("// the Finished of each sender.")
print("#define SSL3_CERTIFICATE_VERIFY %s" % h(md5_sha1_mac(master, transcript)))
print("#define SSL3_CLIENT_FINISHED %s" % h(md5_sha1_mac(master, transcript + b"CLNT")))
print("#define SSL3_SERVER_FINISHED %s" % h(md5_sha1_mac(master, transcript + b"SRVR")))

print("// Record MACs: hash, secret, sequence number, content type code, fragment, MAC.")
print("#define SSL3_RECORD_MACS \\")
for alg, seq, ctype, frag in [("MD5", 0, 23, b""), ("MD5", 1, 22, pattern(1)),
                              ("MD5", 0x0102030405060708, 23, pattern(200)),
                              ("SHA1", 0, 23, b""), ("SHA1", 7, 21, pattern(2)),
                              ("SHA1", 0xFFFFFFFFFFFFFFFE, 23, pattern(1000))]:
    secret = pattern(16 if alg == "MD5" else 20, seq & 0xFF)
    print("  {ha%s, %s, %dull, %d, %s, %s}, \\" % (
        alg, h(secret), seq, ctype, h(frag), h(record_mac(alg, secret, seq, ctype, frag))))
print()

# Suites: name, suite, hash, key length, IV length (0 for RC4).
suites = [("RC4-128-MD5", "caRSA_RC4_128_MD5", "MD5", 16, 0),
          ("RC4-128-SHA", "caRSA_RC4_128_SHA", "SHA1", 16, 0),
          ("3DES-EDE-CBC-SHA", "caRSA_3DES_168_CBC_SHA", "SHA1", 24, 8),
          ("AES-128-CBC-SHA", "caRSA_AES_128_CBC_SHA", "SHA1", 16, 16)]


def protect(alg, keylen, ivlen, mac_secret, key, iv, seqs, plains):
    """Records of one direction: a chained cipher over the records in order. CBC padding is
    zero bytes of the minimal length (SSL 3.0 leaves the padding bytes open)."""
    if ivlen == 0:
        enc = Cipher(ARC4(key), mode=None).encryptor()
    elif keylen == 24:
        enc = Cipher(TripleDES(key), modes.CBC(iv)).encryptor()
    else:
        enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    out = []
    for seq, plain in zip(seqs, plains):
        body = plain + record_mac(alg, mac_secret, seq, 23, plain)
        if ivlen:
            pad = (ivlen - (len(body) + 1) % ivlen) % ivlen
            body += b"\0" * pad + bytes([pad])
        ct = enc.update(body)
        out.append(bytes([23, 3, 0]) + struct.pack(">H", len(ct)) + ct)
    return out


print("// Key blocks from the master secret (seed server random || client random) and, for")
print("// each direction, two application-data records (sequence numbers 0 and 1) of the")
print("// plaintexts below: name, suite, key block, client records, server records.")
print("#define SSL3_PLAIN_0 %s" % h(pattern(30, 1)))
print("#define SSL3_PLAIN_1 %s" % h(pattern(100, 2)))
print("#define SSL3_KEY_BLOCKS \\")
for name, suite, alg, keylen, ivlen in suites:
    maclen = 16 if alg == "MD5" else 20
    n = 2 * maclen + 2 * keylen + 2 * ivlen
    kb = kdf(master, server_random + client_random, n)
    at = 0

    def take(k):
        global at
        at += k
        return kb[at - k:at]

    cmac, smac, ckey, skey, civ, siv = (take(maclen), take(maclen), take(keylen), take(keylen),
                                        take(ivlen), take(ivlen))
    plains = [pattern(30, 1), pattern(100, 2)]
    crec = protect(alg, keylen, ivlen, cmac, ckey, civ, [0, 1], plains)
    srec = protect(alg, keylen, ivlen, smac, skey, siv, [0, 1], plains)
    print('  {"%s", %s, %s, %s, %s}, \\' % (name, suite, h(kb), h(b"".join(crec)),
                                            h(b"".join(srec))))
print()
