#!/usr/bin/env python3
"""Writes record_vectors.inc: protected TLS records built here from the record formats of
RFC 5246 6.2.3 (CBC, stream, AEAD with the explicit nonce of RFC 5288), RFC 7905 (ChaCha20-
Poly1305 nonce) and RFC 8446 5.2-5.3 (TLS 1.3 inner plaintext and nonce), with the ciphers of
the python cryptography package and the stdlib hmac module.

Row: name, protocol, suite kind, key, IV (fixed IV, CBC IV or none), MAC key, sequence number,
outer content type code, inner content type code, plaintext, complete record, and whether the
sender's output is fully determined (no random IV, nonce or padding)."""
import hashlib
import hmac
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4, TripleDES
except ImportError:
    ARC4, TripleDES = algorithms.ARC4, algorithms.TripleDES

rows = []
VERSION = {'spSsl3': (3, 0), 'spTls1': (3, 1), 'spTls11': (3, 2), 'spTls12': (3, 3), 'spTls13': (3, 3)}


def h(b):
    return b.hex()


def det_bytes(seed, n):
    out = b''
    i = 0
    while len(out) < n:
        out += hashlib.sha256(b'%s/%d' % (seed.encode(), i)).digest()
        i += 1
    return out[:n]


def header(ctype, proto, length):
    ma, mi = VERSION[proto]
    return bytes([ctype, ma, mi]) + struct.pack('>H', length)


def add(name, proto, kind, key, iv, mackey, seq, outer, inner, plain, record, det):
    rows.append((name, proto, kind, h(key), h(iv), h(mackey), seq, outer, inner, h(plain),
                 h(record), det))


def tls13(name, kind, keylen, seq, ctype, plain, padding=0):
    key = det_bytes(name + 'key', keylen)
    iv = det_bytes(name + 'iv', 12)
    nonce = bytes(a ^ b for a, b in zip(iv, b'\0\0\0\0' + struct.pack('>Q', seq)))
    inner = plain + bytes([ctype]) + b'\0' * padding
    aad = header(23, 'spTls13', len(inner) + 16)
    aead = AESGCM(key) if kind.startswith('kAes') else ChaCha20Poly1305(key)
    add(name, 'spTls13', kind, key, iv, b'', seq, 23, ctype, plain,
        aad + aead.encrypt(nonce, inner, aad), padding == 0)


def tls12_chacha(name, seq, ctype, plain):
    key = det_bytes(name + 'key', 32)
    iv = det_bytes(name + 'iv', 12)
    nonce = bytes(a ^ b for a, b in zip(iv, b'\0\0\0\0' + struct.pack('>Q', seq)))
    aad = struct.pack('>Q', seq) + header(ctype, 'spTls12', len(plain))
    body = ChaCha20Poly1305(key).encrypt(nonce, plain, aad)
    add(name, 'spTls12', 'kChaCha', key, iv, b'', seq, ctype, ctype, plain,
        header(ctype, 'spTls12', len(body)) + body, True)


def tls12_gcm(name, keylen, seq, ctype, plain):
    key = det_bytes(name + 'key', keylen)
    salt = det_bytes(name + 'salt', 4)
    explicit = det_bytes(name + 'explicit', 8)
    aad = struct.pack('>Q', seq) + header(ctype, 'spTls12', len(plain))
    body = explicit + AESGCM(key).encrypt(salt + explicit, plain, aad)
    add(name, 'spTls12', 'kAesGcm', key, salt, b'', seq, ctype, ctype, plain,
        header(ctype, 'spTls12', len(body)) + body, False)


def mac_then_encrypt(name, proto, kind, seq, ctype, plain, iv_in_record):
    blockcipher = {'kAesCbcSha1': (algorithms.AES, 16, hashlib.sha1, 16),
                   'kAesCbcSha256': (algorithms.AES, 32, hashlib.sha256, 16),
                   'k3DesCbcSha1': (TripleDES, 24, hashlib.sha1, 8),
                   'kRc4Sha1': (ARC4, 16, hashlib.sha1, 1)}[kind]
    alg, keylen, digest, block = blockcipher
    key = det_bytes(name + 'key', keylen)
    mackey = det_bytes(name + 'mac', digest().digest_size)
    ma, mi = VERSION[proto]
    if proto == 'spSsl3':
        macin = struct.pack('>Q', seq) + bytes([ctype]) + struct.pack('>H', len(plain)) + plain
    else:
        macin = struct.pack('>Q', seq) + header(ctype, proto, len(plain)) + plain
    mac = hmac.new(mackey, macin, digest).digest()
    data = plain + mac
    if kind == 'kRc4Sha1':
        enc = Cipher(alg(key), mode=None).encryptor()
        body = enc.update(data)
        add(name, proto, kind, key, b'', mackey, seq, ctype, ctype, plain,
            header(ctype, proto, len(body)) + body, True)
        return
    pad = (block - (len(data) + 1) % block) % block
    if proto == 'spSsl3':
        data += det_bytes(name + 'pad', pad) + bytes([pad])
    else:
        data += bytes([pad]) * (pad + 1)
    iv = det_bytes(name + 'iv', block)
    enc = Cipher(alg(key), modes.CBC(iv)).encryptor()
    body = enc.update(data) + enc.finalize()
    if iv_in_record:
        body = iv + body
    add(name, proto, kind, key, iv, mackey, seq, ctype, ctype, plain,
        header(ctype, proto, len(body)) + body, not iv_in_record and proto != 'spSsl3')


msg = bytes(range(50))
tls13('tls13_aes128_appdata', 'kAes128Gcm', 16, 0, 23, msg)
tls13('tls13_aes128_handshake_seq5', 'kAes128Gcm', 16, 5, 22, b'\x14\x00\x00\x20' + bytes(32))
tls13('tls13_aes128_empty', 'kAes128Gcm', 16, 1, 23, b'')
tls13('tls13_aes128_padded', 'kAes128Gcm', 16, 2, 21, b'\x01\x00', padding=7)
tls13('tls13_aes256_alert', 'kAes256Gcm', 32, 0x0102030405060708, 21, b'\x02\x28')
tls13('tls13_chacha_appdata', 'kChaCha', 32, 3, 23, msg * 3)
tls12_chacha('tls12_chacha_seq0', 0, 23, msg)
tls12_chacha('tls12_chacha_seq7', 7, 22, b'\x14\x00\x00\x0c' + bytes(12))
tls12_gcm('tls12_aes128gcm', 16, 0, 23, msg)
tls12_gcm('tls12_aes256gcm_seq9', 32, 9, 22, b'hello')
for n in (0, 11, 12, 27, 100):
    mac_then_encrypt('tls12_aes_sha1_%d' % n, 'spTls12', 'kAesCbcSha1', n, 23, msg[:n] * 2, True)
mac_then_encrypt('tls12_aes_sha256', 'spTls12', 'kAesCbcSha256', 4, 23, msg, True)
mac_then_encrypt('tls11_3des_sha1', 'spTls11', 'k3DesCbcSha1', 1, 22, msg[:13], True)
mac_then_encrypt('tls10_aes_sha1', 'spTls1', 'kAesCbcSha1', 0, 23, msg, False)
mac_then_encrypt('tls10_3des_sha1', 'spTls1', 'k3DesCbcSha1', 2, 21, b'\x01\x00', False)
mac_then_encrypt('tls12_rc4_sha1', 'spTls12', 'kRc4Sha1', 0, 23, msg, False)
mac_then_encrypt('ssl3_aes_hmac_sha1', 'spSsl3', 'kAesCbcSha1', 3, 23, msg[:20], False)

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                          'record_vectors.inc')
with open(out, 'w') as f:
    f.write('// Generated by make_record_vectors.py; do not edit.\n')
    for r in rows:
        f.write('{"%s", %s, %s, "%s", "%s", "%s", %du, %d, %d, "%s",\n "%s", %s},\n' % (
            r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10],
            'true' if r[11] else 'false'))
