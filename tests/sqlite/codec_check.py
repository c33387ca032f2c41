#!/usr/bin/python3
"""An independent reading and writing of encrypted database files, for the codec tests.

Works from the stored page format alone, with the ciphers of the `cryptography` package (ECB or
the plain RC4 key stream) and the key derivation and CBC rules of
tests/crypto/vectors/make_encryptor_vectors.py, so nothing of ours takes part:
- page 1: bytes 0 to 99 plain, the rest encrypted (older files: plain only up to byte 15);
- every other page encrypted whole, with the page's own length;
- each region CBC from an all-zero IV with the tail rule, RC4 keyed anew for every page.

The key is bytes; the key derivation reads them as UTF-8 text in UTF-16, each byte that is no part
of a UTF-8 character as a character of its own, U+DC00 plus the byte (Python's "surrogateescape").

Commands (the key is given as the hex digits of its bytes):
  decrypt ALGORITHM KEYHEX SOURCE TARGET   writes the plain database
  encrypt ALGORITHM KEYHEX SOURCE TARGET [old]   encrypts a plain database (old: the older
                                           layout of page 1)
  rollback ALGORITHM KEYHEX DATABASE JOURNAL TARGET
                                           plays a hot rollback journal back onto the
                                           decrypted database as the engine does (records
                                           up to the first bad checksum, the checksum taken
                                           over the decrypted image, then the size the
                                           journal gives) and writes the plain result; prints
                                           "page N" for each record played back
  wal ALGORITHM KEYHEX DATABASE LOG TARGET
                                           applies the committed frames of a write-ahead log
                                           (salts and checksum chain intact, the checksums taken
                                           over the decrypted pages, up to the last commit
                                           frame) to the decrypted database and writes the
                                           plain result; prints "page N" for each frame applied
  query DATABASE SQL...                    opens a plain database with Python's sqlite3 module,
                                           prints the rows of each statement, one repr a line,
                                           and commits
  probe                                    exit status 0: everything needed is there
ALGORITHM is a name of "PRAGMA encryption": TripleDES, Blowfish, AES128, AES192, AES256, Cast128
or RC4. Exit status 2 when the cryptography package is missing.
"""

import hashlib
import os
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crypto",
                                "vectors"))

try:
    from make_encryptor_vectors import ALGORITHMS, cbc_encrypt, xor  # noqa: E402
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
except ImportError as e:
    print("missing: %s" % e, file=sys.stderr)
    sys.exit(2)

NAMES = ["TripleDES", "Blowfish", "AES128", "AES192", "AES256", "Cast128", "RC4"]
PLAIN_FRACTIONS = b"\x40\x20\x20"  # header bytes 21 to 23


def key_material(key):
    p = key.decode("utf-8", "surrogateescape").encode("utf-16-le", "surrogatepass")
    return (hashlib.sha1(p).digest() + hashlib.md5(p).digest() + hashlib.sha256(p).digest()
            + hashlib.sha512(p).digest())


def cipher_of(name, key):
    _, block, key_len, factory = ALGORITHMS[NAMES.index(name)]
    return block, key_material(key)[:key_len], factory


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


def decrypt_file(name, key_bytes, data):
    block, key, factory = cipher_of(name, key_bytes)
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


def encrypt_file(name, key_bytes, data, old):
    block, key, factory = cipher_of(name, key_bytes)
    size = page_size(data)
    out = bytearray()
    for start in range(0, len(data) // size * size, size):
        page = data[start:start + size]
        offset = (16 if old else 100) if start == 0 else 0
        out += page[:offset] + cbc_encrypt(factory, key, block, bytes(block), page[offset:])
    return bytes(out)


JOURNAL_MAGIC = bytes.fromhex("d9d505f920a163d7")


def be32(data, at):
    return int.from_bytes(data[at:at + 4], "big")


def journal_records(name, key_bytes, journal):
    """The (page number, decrypted image) records a playback reads, in order."""
    block, key, factory = cipher_of(name, key_bytes)
    if journal[:8] != JOURNAL_MAGIC:
        return [], None
    sector, size = be32(journal, 20), be32(journal, 24)
    original_pages = be32(journal, 16)
    records, off = [], 0
    while off + 28 <= len(journal) and journal[off:off + 8] == JOURNAL_MAGIC:
        count, nonce = be32(journal, off + 8), be32(journal, off + 12)
        first = off + sector
        if count == 0xFFFFFFFF:
            count = (len(journal) - first) // (size + 8)
        for i in range(count):
            at = first + i * (size + 8)
            if at + size + 8 > len(journal):
                return records, original_pages
            page = be32(journal, at)
            image = journal[at + 4:at + 4 + size]
            offset = 100 if page == 1 else 0
            plain = image[:offset] + cbc_decrypt(factory, key, block, image[offset:])
            checksum = nonce
            for j in range(size - 200, 0, -200):
                checksum = (checksum + plain[j]) & 0xFFFFFFFF
            if checksum != be32(journal, at + 4 + size):
                return records, original_pages
            records.append((page, plain))
        end = first + count * (size + 8)
        off = (end + sector - 1) // sector * sector
    return records, original_pages


def wal_checksum(data, s0, s1, big):
    words = struct.unpack((">" if big else "<") + "I" * (len(data) // 4), data)
    for i in range(0, len(words), 2):
        s0 = (s0 + words[i] + s1) & 0xFFFFFFFF
        s1 = (s1 + words[i + 1] + s0) & 0xFFFFFFFF
    return s0, s1


def wal_frames(name, key_bytes, log):
    """The (page number, decrypted page) frames of the committed transactions, and the page
    count of the database after the last of them (None without any)."""
    block, key, factory = cipher_of(name, key_bytes)
    if len(log) < 32 or be32(log, 0) & 0xFFFFFFFE != 0x377F0682:
        return [], None
    big = be32(log, 0) & 1
    size = be32(log, 8)
    s0, s1 = wal_checksum(log[:24], 0, 0, big)
    if (s0, s1) != (be32(log, 24), be32(log, 28)):
        return [], None
    frames, committed, pages, at = [], [], None, 32
    while at + 24 + size <= len(log):
        header, image = log[at:at + 24], log[at + 24:at + 24 + size]
        if header[8:16] != log[16:24]:
            break
        page, truncate = be32(header, 0), be32(header, 4)
        offset = 100 if page == 1 else 0
        plain = image[:offset] + cbc_decrypt(factory, key, block, image[offset:])
        s0, s1 = wal_checksum(header[:8] + plain, s0, s1, big)
        if (s0, s1) != (be32(header, 16), be32(header, 20)):
            break
        frames.append((page, plain))
        if truncate:
            committed, pages = list(frames), truncate
        at += 24 + size
    return committed, pages


def main(argv):
    command = argv[1]
    if command in ("decrypt", "encrypt"):
        name, key_bytes = argv[2], bytes.fromhex(argv[3])
        with open(argv[4], "rb") as f:
            data = f.read()
        if command == "decrypt":
            result = decrypt_file(name, key_bytes, data)
        else:
            result = encrypt_file(name, key_bytes, data, len(argv) > 6 and argv[6] == "old")
        with open(argv[5], "wb") as f:
            f.write(result)
        return 0
    if command == "rollback":
        name, key_bytes = argv[2], bytes.fromhex(argv[3])
        with open(argv[4], "rb") as f:
            data = bytearray(decrypt_file(name, key_bytes, f.read()))
        with open(argv[5], "rb") as f:
            records, original_pages = journal_records(name, key_bytes, f.read())
        size = page_size(data)
        for page, plain in records:
            start = (page - 1) * size
            if len(data) < start + size:
                data += bytes(start + size - len(data))
            data[start:start + size] = plain
            print("page %d" % page)
        if original_pages is not None:
            del data[original_pages * size:]
        with open(argv[6], "wb") as f:
            f.write(bytes(data))
        return 0
    if command == "wal":
        name, key_bytes = argv[2], bytes.fromhex(argv[3])
        with open(argv[4], "rb") as f:
            data = bytearray(decrypt_file(name, key_bytes, f.read()))
        with open(argv[5], "rb") as f:
            frames, pages = wal_frames(name, key_bytes, f.read())
        size = None
        for page, plain in frames:
            size = len(plain)
            start = (page - 1) * size
            if len(data) < start + size:
                data += bytes(start + size - len(data))
            data[start:start + size] = plain
            print("page %d" % page)
        if pages is not None:
            del data[pages * size:]
        with open(argv[6], "wb") as f:
            f.write(bytes(data))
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
