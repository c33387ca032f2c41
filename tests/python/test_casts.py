"""Type casts over the storage classes: a cast gives what the conversion of exactly the value's
own bytes defines (an integer's or a float's bytes little-endian, a BLOB read as the number it
holds byte for byte, a text read as a number or date), or DataError naming the column when the
value cannot be converted; a cast without a converter reads the value as it is. The build's
sanitizer pass runs this file once more against the sanitized module."""

import datetime
import struct
import unittest

import sqlite

DataError = sqlite.DataError
D = datetime.date
T = datetime.time
DT = datetime.datetime
LE1 = b"\x01" + bytes(7)  # the 64-bit integer 1, little-endian

# declared type, SQL literal stored, cast target, value read (DataError: the cast's error)
CASES = [
    # integers
    ("INTEGER", "7", int, 7),
    ("INTEGER", "7", float, 7.0),
    ("INTEGER", "7", str, "7"),
    ("INTEGER", "7", bytes, struct.pack("<q", 7)),
    ("INTEGER", "-1", bytes, struct.pack("<q", -1)),
    ("INTEGER", "7", bool, True),
    ("INTEGER", "0", bool, False),
    ("INTEGER", "1099511627776", 3, "109"),
    ("INTEGER", "7", sqlite.binary, 7),  # no converter: as it is
    ("INTEGER", "7", DT, 7),
    # floats
    ("REAL", "2.5", int, 2),
    ("REAL", "-0.5", int, 0),
    ("REAL", "1e300", int, DataError),
    ("REAL", "2.5", str, "2.5"),
    ("REAL", "1e300", str, "1E300"),
    ("REAL", "2.5", bytes, struct.pack("<d", 2.5)),
    ("REAL", "2.5", bool, True),
    # texts
    ("TEXT", "'abc'", int, DataError),
    ("TEXT", "'12'", int, 12),
    ("TEXT", "'1.5'", int, 1),
    ("TEXT", "'1.5'", float, 1.5),
    ("TEXT", "'abc'", float, DataError),
    ("TEXT", "'abc'", bytes, b"abc"),
    ("TEXT", "'true'", bool, True),
    ("TEXT", "'abc'", bool, DataError),
    ("TEXT", "'abc'", DT, DataError),
    ("TEXT", "'abc'", D, DataError),
    ("TEXT", "'abc'", T, DataError),
    ("TEXT", "'2024-01-02 03:04:05'", DT, DT(2024, 1, 2, 3, 4, 5)),
    ("TEXT", "'2024-01-02 03:04:05'", D, D(2024, 1, 2)),
    ("TEXT", "'2024-01-02 03:04:05'", T, T(3, 4, 5)),
    ("TEXT", "'2024-01-02 03:04:05'", 3, "202"),
    # BLOBs: read byte for byte as a value of exactly their size
    ("BLOB", "x'010203'", int, DataError),
    ("BLOB", "x'0100000000000000'", int, 1),
    ("BLOB", "x''", int, 0),
    ("BLOB", "x'0100000000000000'", float, struct.unpack("<d", LE1)[0]),
    ("BLOB", "x'010203'", float, DataError),
    ("BLOB", "x'0100000000000000'", bool, DataError),
    ("BLOB", "x'0100'", bool, True),
    ("BLOB", "x'010203'", str, "\x01\x02\x03"),
    ("BLOB", "x'616263'", str, "abc"),
    ("BLOB", "x'fffe'", str, sqlite.Binary(b"\xff\xfe")),  # no text: as it is
    ("BLOB", "x'0100000000000000'", bytes, LE1),
    ("BLOB", "x'010203'", DT, DataError),
    ("BLOB", "x''", D, DataError),  # four zero bytes: day 0, before year 1
    ("BLOB", "zeroblob(70000)", bytes, bytes(70000)),  # whole, beyond a 16-bit length
    # values of another kind than their column's: each converted from its own
    ("REAL", "'abc'", int, DataError),
    ("INTEGER", "1.5", int, 1),
    ("INTEGER", "'abc'", str, "abc"),
    ("INTEGER", "'12'", int, 12),
    ("TEXT", "x'ff'", str, sqlite.Binary(b"\xff")),
    ("BLOB", "'abc'", bytes, b"abc"),
    ("", "7", bytes, struct.pack("<q", 7)),
    ("", "'x'", int, DataError),
    ("", "1.5", int, 1),
]


def plain(value):
    return bytes(value) if isinstance(value, sqlite.binary) else value


class CastTableTest(unittest.TestCase):
    extra = ""

    def setUp(self):
        self.db = sqlite.connect("Database=:memory:" + self.extra)
        self.addCleanup(self.db.close)

    def test_storage_classes_and_targets(self):
        for i, (declared, literal, target, want) in enumerate(CASES):
            name = getattr(target, "__name__", target)
            with self.subTest(declared=declared, literal=literal, target=name):
                cur = self.db.cursor()
                cur.execute("CREATE TABLE t%d(v %s)" % (i, declared))
                cur.execute("INSERT INTO t%d VALUES (%s), (NULL)" % (i, literal))
                cur.addtypecast("v", target)
                cur.execute("SELECT v FROM t%d ORDER BY rowid" % i)
                if want is DataError:
                    with self.assertRaises(DataError) as caught:
                        cur.fetchall()
                    self.assertTrue(str(caught.exception).startswith("Field: v\r\n"),
                                    str(caught.exception))
                    # The row that failed is not consumed: it fails again, the next one reads.
                    with self.assertRaises(DataError):
                        cur.fetchone()
                    cur.scroll(1)
                    self.assertEqual(cur.fetchall(), [(None,)])
                    continue
                rows = cur.fetchall()
                self.assertEqual(rows[1], (None,))
                got = rows[0][0]
                self.assertIs(type(got), type(want))
                self.assertEqual(plain(got), plain(want))

    def test_no_value_shows_an_earlier_one(self):
        # Values of one row cast one after another: each is its own bytes, whatever the
        # conversion before it left behind.
        cur = self.db.cursor()
        cur.execute("CREATE TABLE t(s TEXT, b BLOB)")
        cur.execute("INSERT INTO t VALUES ('2024-01-02 03:04:05', x'0200000000000000'), "
                    "('2024-01-02 03:04:05', x'010203')")
        cur.addtypecast("s", DT)
        cur.addtypecast("b", int)
        cur.execute("SELECT s, b FROM t ORDER BY rowid")
        self.assertEqual(cur.fetchone(), (DT(2024, 1, 2, 3, 4, 5), 2))
        with self.assertRaises(DataError):
            cur.fetchone()

    def test_connection_cast_and_explicit_length(self):
        self.db.addtypecast(602, int)  # REAL columns of every cursor
        cur = self.db.cursor()
        cur.execute("CREATE TABLE t(r REAL, s TEXT)")
        cur.execute("INSERT INTO t VALUES (1e300, 'abcdef')")
        cur.execute("SELECT r FROM t")
        with self.assertRaises(DataError):
            cur.fetchall()
        cur.addtypecast("s", 4)  # a string of four characters: cut, as asked
        cur.execute("SELECT s FROM t")
        self.assertEqual(cur.fetchall(), [("abcd",)])


class CastTableUnicodeTest(CastTableTest):
    extra = ";Use Unicode=True"


if __name__ == "__main__":
    unittest.main()
