#!/usr/bin/python3
"""An independent reading and writing of encrypted database files, for the codec tests.

Works from the stored page format alone, with the ciphers of the `cryptography` package (ECB or
the plain RC4 key stream) and the key derivation and CBC rules of
tests/crypto/vectors/make_encryptor_vectors.py, so nothing of ours takes part:
- page 1: bytes 0 to 99 plain, the rest encrypted (older files: plain only up to byte 15);
- every other page encrypted whole, with the page's own length;
- each region CBC from an all-zero IV with the tail rule, RC4 keyed anew for every page.

Commands (the key is given as the hex digits of its UTF-8 bytes):
  decrypt ALGORITHM KEYHEX SOURCE TARGET   writes the plain database
  encrypt ALGORITHM KEYHEX SOURCE TARGET [old]   encrypts a plain database (old: the older
                                           layout of page 1)
  query DATABASE SQL...                    opens a plain database with Python's sqlite3 module,
                                           prints the rows of each statement, one repr a line,
                                           and commits
  probe                                    exit status 0: everything needed is there
ALGORITHM is a name of "PRAGMA encryption": TripleDES, Blowfish, AES128, AES192, AES256, Cast128
or RC4. Exit status 2 when the cryptography package is missing.
"""

import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crypto",
                                "vectors"))

try:
    from make_encryptor_vectors import ALGORITHMS, cbc_encrypt, key_material, xor  # noqa: E402
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
except ImportError as e:
    print("missing: %s" % e, file=sys.stderr)
    sys.exit(2)

NAMES = ["TripleDES", "Blowfish", "AES128", "AES192", "AES256", "Cast128", "RC4"]
PLAIN_FRACTIONS = b"\x40\x20\x20"  # header bytes 21 to 23


def cipher_of(name, key_text):
    _, block, key_len, factory = ALGORITHMS[NAMES.index(name)]
    return block, key_material(key_text)[:key_len], factory


def cbc_decrypt(factory, key, block, data):
    iv = bytes(block)
    if factory is algorithms.ARC4:
        ks = Cipher(factory(key), None).encryptor().update(bytes(len(data)))
        out, prev = bytearray(), iv
        for i in range(0, len(data), block):
            unit = data[i:i + block]
            out += xor(xor(unit, prev), ks[i:i + block])
            prev = unit
        return bytes(out)
    full = len(data) // block * block
    decrypted = Cipher(factory(key), modes.ECB()).decryptor().update(data[:full])
    out = bytearray(xor(decrypted, iv + data[:full - block]) if full else b"")
    tail = data[full:]
    if tail:
        prev = data[full - block:full] if full else iv
        out += xor(tail, Cipher(factory(key), modes.ECB()).encryptor().update(prev)[:len(tail)])
    return bytes(out)


def page_size(header):
    v = int.from_bytes(header[16:18], "big")
    return 65536 if v == 1 else v


def decrypt_file(name, key_text, data):
    block, key, factory = cipher_of(name, key_text)
    if data[21:24] == PLAIN_FRACTIONS:
        first = 100
        size = page_size(data)
    else:
        first = 16
        size = page_size(data[:16] + cbc_decrypt(factory, key, block, data[16:512]))
    out = bytearray()
    for start in range(0, len(data) // size * size, size):
        page = data[start:start + size]
        offset = first if start == 0 else 0
        out += page[:offset] + cbc_decrypt(factory, key, block, page[offset:])
    return bytes(out)


def encrypt_file(name, key_text, data, old):
    block, key, factory = cipher_of(name, key_text)
    size = page_size(data)
    out = bytearray()
    for start in range(0, len(data) // size * size, size):
        page = data[start:start + size]
        offset = (16 if old else 100) if start == 0 else 0
        out += page[:offset] + cbc_encrypt(factory, key, block, bytes(block), page[offset:])
    return bytes(out)


def main(argv):
    command = argv[1]
    if command in ("decrypt", "encrypt"):
        name, key_text = argv[2], bytes.fromhex(argv[3]).decode("utf-8")
        with open(argv[4], "rb") as f:
            data = f.read()
        if command == "decrypt":
            result = decrypt_file(name, key_text, data)
        else:
            result = encrypt_file(name, key_text, data, len(argv) > 6 and argv[6] == "old")
        with open(argv[5], "wb") as f:
            f.write(result)
        return 0
    if command == "query":
        db = sqlite3.connect(argv[2])
        try:
            for sql in argv[3:]:
                for row in db.execute(sql):
                    print(repr(row))
            db.commit()
        finally:
            db.close()
        return 0
    if command == "probe":
        return 0
    print("unknown command " + command, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
