"""Values written through the module and read back by it and by Python's own sqlite3 module,
the fetch methods, description objects, row types, scrolling and type casts."""

import datetime
import os
import shutil
import sys
import tempfile
import unittest

import sqlite

from helpers import run_python


class Db(unittest.TestCase):
    extra = ""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "t.db")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.db = sqlite.connect("Database=%s;Force Create Database=True%s" % (self.path, self.extra))
        self.addCleanup(self.close_quietly)
        self.cur = self.db.cursor()

    def close_quietly(self):
        try:
            self.db.close()
        except sqlite.InterfaceError:
            pass

    def one(self, sql, *params):
        self.cur.execute(sql, *params)
        return self.cur.fetchall()


MB = bytes(range(256)) * 4096

# declared type, value written, value expected back (None: the same)
ROUND_TRIP = [
    ("INTEGER", 0, None),
    ("INTEGER", -1, None),
    ("INTEGER", 2 ** 31, None),
    ("INTEGER", 2 ** 63 - 1, None),
    ("INTEGER", -2 ** 63, None),
    ("REAL", 1.5, None),
    ("REAL", float("inf"), None),
    ("REAL", float("-inf"), None),
    ("VARCHAR(5)", "", None),
    ("VARCHAR(5)", "a much longer text than five", None),
    ("TEXT", "h\u00e9llo \u4e16\u754c \U0001F600", None),
    ("TEXT", "nul\x00inside\x00", None),
    ("TEXT", "x" * 70000, None),
    ("BLOB", b"", None),
    ("BLOB", b"\x00\x01\xff", None),
    ("BLOB", MB, None),
    ("BLOB", bytearray(b"ba"), b"ba"),
    ("BLOB", memoryview(b"mv"), b"mv"),
    ("BOOLEAN", True, None),
    ("BOOLEAN", False, None),
    ("DATE", datetime.date(1, 1, 1), None),
    ("DATE", datetime.date(9999, 12, 31), None),
    ("DATE", datetime.date(2024, 2, 29), None),
    ("TIME", datetime.time(0, 0, 0), None),
    ("TIME", datetime.time(23, 59, 59, 999999), None),
    ("DATETIME", datetime.datetime(1, 1, 1, 0, 0, 0), None),
    ("DATETIME", datetime.datetime(9999, 12, 31, 23, 59, 59, 999999), None),
    ("DATETIME", datetime.datetime(2020, 5, 6, 7, 8, 9, 123456), None),
    ("DATETIME", datetime.datetime(2020, 5, 6, 7, 8, 9, 5,
                                   tzinfo=datetime.timezone.utc),
     datetime.datetime(2020, 5, 6, 7, 8, 9, 5)),
]


def as_plain(value):
    """Bytes of a binary object, anything else as it is."""
    if isinstance(value, sqlite.binary):
        return bytes(value)
    return value


class RoundTripTest(Db):
    def run_table(self):
        for declared, value, expected in ROUND_TRIP:
            want = value if expected is None else expected
            with self.subTest(declared=declared, value=repr(value)[:40]):
                self.cur.execute("DROP TABLE IF EXISTS t")
                self.cur.execute("CREATE TABLE t(v %s, n %s)" % (declared, declared))
                self.cur.execute("INSERT INTO t VALUES(?, ?)", (value, None))
                rows = self.one("SELECT v, n FROM t")
                self.assertEqual(len(rows), 1)
                got, null = rows[0]
                self.assertIsNone(null)
                got = as_plain(got)
                if isinstance(want, (bytes, bytearray)):
                    want = bytes(want)
                self.assertEqual(type(got), type(want))
                self.assertEqual(got, want)

    def test_every_kind(self):
        self.run_table()

    def test_nan_is_stored_as_null(self):
        # The engine keeps no NaN: a NaN float arrives as NULL, as with the stdlib module.
        self.assertEqual(self.one("SELECT ?", (float("nan"),)), [(None,)])

    def test_empty_values_differ_from_null(self):
        self.cur.execute("CREATE TABLE t(s TEXT, b BLOB)")
        self.cur.execute("INSERT INTO t VALUES(?, ?)", ("", b""))
        self.cur.execute("INSERT INTO t VALUES(?, ?)", (None, None))
        rows = [tuple(as_plain(v) for v in r) for r in self.one("SELECT s, b FROM t")]
        self.assertEqual(rows, [("", b""), (None, None)])

    def test_fetched_blobs_own_their_bytes(self):
        # Each fetched BLOB is a binary object of its own holding one reference to its bytes:
        # the bytes outlive the rows, and dropping the rows leaves the caller's reference alone.
        self.cur.execute("CREATE TABLE t(b BLOB)")
        self.cur.executemany("INSERT INTO t VALUES(?)", [(b"ab",), (b"",), (None,), (MB,)])
        rows = self.one("SELECT b FROM t")
        self.assertEqual([type(r[0]) for r in rows],
                         [sqlite.binary, sqlite.binary, type(None), sqlite.binary])
        values = [r[0].value for r in rows if r[0] is not None]
        self.assertEqual(values, [b"ab", b"", MB])
        self.assertEqual(bytes(memoryview(rows[3][0])), MB)
        self.assertIsNot(rows[0][0], self.one("SELECT b FROM t")[0][0])
        del rows
        self.assertEqual(sys.getrefcount(values[2]), 2)  # the list's and the call's
        self.assertEqual(values, [b"ab", b"", MB])

    def test_values_around_the_small_value_limit(self):
        # Small BLOB and memo values stay in the record store's string heap; larger ones get
        # objects of their own. Sizes on both sides of that limit (1997 content bytes), read by
        # every fetch path, again after a scroll back, and through a type cast.
        sizes = [0, 1, 1996, 1997, 1998, 70000]
        blobs = [bytes((i * 7 + n) % 256 for i in range(n)) for n in sizes]
        # n UTF-8 bytes; as UTF-16, 1996 bytes for n = 1996 and 1998 for n = 1997.
        texts = ["\u00e9" * (n // 2) + "x" * (n % 2) for n in sizes]
        self.cur.execute("CREATE TABLE t(k INTEGER, b BLOB, m TEXT)")
        self.cur.executemany("INSERT INTO t VALUES(?, ?, ?)",
                             [(k, b, m) for k, (b, m) in enumerate(zip(blobs, texts))] +
                             [(len(sizes), None, None)])
        want = [(k, b, m) for k, (b, m) in enumerate(zip(blobs, texts))] + [(len(sizes), None, None)]
        query = "SELECT k, b, m FROM t ORDER BY k"

        def plain(rows):
            return [tuple(as_plain(v) for v in r) for r in rows]

        self.cur.execute(query)
        self.assertEqual(plain(self.cur.fetchall()), want)
        self.cur.execute(query)
        got = []
        row = self.cur.fetchone()
        while row is not None:
            got.append(row)
            row = self.cur.fetchone()
        self.assertEqual(plain(got), want)
        self.cur.execute(query)
        self.assertEqual(plain(self.cur.fetchmany(3) + self.cur.fetchmany(100)), want)
        self.cur.scroll(0, "absolute")
        self.assertEqual(plain(list(self.cur)), want)
        self.assertTrue(all(type(r[1]) is sqlite.binary for r in got if r[1] is not None))
        # The cast reads the value converted (a bytes field keeps its own length).
        self.cur.addtypecast("b", bytes)
        self.cur.execute(query)
        rows = self.cur.fetchall()
        self.assertEqual([r[1] for r in rows[:2]], blobs[:2])
        self.assertTrue(all(type(r[1]) is bytes and blobs[k].startswith(r[1])
                            for k, r in enumerate(rows[:-1])))
        self.assertIsNone(rows[-1][1])

    def test_statement_run_again_on_other_values(self):
        # The same text run again describes its result again: an untyped column that held
        # integers and now holds BLOBs fetches them, with their nulls, by every path.
        self.cur.execute("CREATE TABLE u(id INTEGER, v)")
        self.cur.executemany("INSERT INTO u VALUES(?, ?)", [(1, 5), (2, None)])
        query = "SELECT v FROM u ORDER BY id"
        self.assertEqual(self.one(query), [(5,), (None,)])
        self.cur.execute("DELETE FROM u")
        self.cur.executemany("INSERT INTO u VALUES(?, ?)", [(1, b"xy"), (2, None), (3, b"")])
        self.assertEqual([as_plain(r[0]) for r in self.one(query)], [b"xy", None, b""])
        self.cur.execute(query)
        self.assertEqual([as_plain(self.cur.fetchone()[0]) for _ in range(3)], [b"xy", None, b""])

    def test_unsupported_value(self):
        with self.assertRaises(sqlite.Error) as ctx:
            self.cur.execute("SELECT ?", (object(),))
        self.assertIn("unsupported value type", str(ctx.exception))

    def test_int_out_of_range(self):
        with self.assertRaises(sqlite.DataError):
            self.cur.execute("SELECT ?", (2 ** 63,))


class RoundTripUnicodeTest(RoundTripTest):
    extra = ";Use Unicode=True"


class StdlibReadsTest(Db):
    """What this module writes, the stdlib module reads (in a process of its own)."""

    def test_values_read_back(self):
        self.cur.execute("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)")
        rows = [(2 ** 63 - 1, 0.1, "h\u00e9\x00llo", b"\x00\xff", None), (-5, -2.5, "", b"", None)]
        self.cur.executemany("INSERT INTO t VALUES(?, ?, ?, ?, ?)", rows)
        status, out, err = run_python(
            "import sqlite3\n"
            "db = sqlite3.connect(%r)\n"
            "print(repr(db.execute('SELECT i, r, s, b, n FROM t ORDER BY rowid').fetchall()))\n"
            % self.path)
        self.assertEqual(status, 0, err)
        self.assertEqual(eval(out), rows)

    def test_stdlib_written_file_read(self):
        self.db.close()
        status, out, err = run_python(
            "import sqlite3\n"
            "db = sqlite3.connect(%r)\n"
            "db.execute('CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)')\n"
            "db.executemany('INSERT INTO t VALUES(?,?,?,?,?)', [(-2**63, 1e300, 'a\\x00b', "
            "b'\\x01', None), (7, 0.5, '\\u00e9', b'', None)])\n"
            "db.commit()\n" % self.path)
        self.assertEqual(status, 0, err)
        db = sqlite.connect("Database=%s" % self.path)
        self.addCleanup(db.close)
        cur = db.cursor()
        cur.execute("SELECT i, r, s, b, n FROM t ORDER BY rowid")
        rows = [tuple(as_plain(v) for v in r) for r in cur.fetchall()]
        self.assertEqual(rows, [(-2 ** 63, 1e300, "a\x00b", b"\x01", None),
                                (7, 0.5, "\u00e9", b"", None)])

    def test_encrypted_file(self):
        self.db.close()
        key = "Encryption Key=S3cret;Encryption Algorithm=AES256"
        try:
            db = sqlite.connect("Database=%s;%s" % (self.path, key))
        except sqlite.OperationalError as e:
            if "does not support SQLite database encryption" in str(e):
                self.skipTest("this build has no page encryption")
            raise
        cur = db.cursor()
        cur.execute("CREATE TABLE secret(v TEXT)")
        cur.execute("INSERT INTO secret VALUES(?)", ("hidden",))
        db.close()
        status, out, err = run_python(
            "import sqlite3\n"
            "try:\n"
            "    sqlite3.connect(%r).execute('SELECT * FROM secret').fetchall()\n"
            "except sqlite3.DatabaseError as e:\n"
            "    print(e)\n" % self.path)
        self.assertEqual(status, 0, err)
        # The header the format keeps readable aside, the pages are noise to the engine.
        self.assertRegex(out, "file is not a database|database disk image is malformed")
        with open(self.path, "rb") as f:
            self.assertNotIn(b"hidden", f.read())
        db = sqlite.connect("Database=%s;%s" % (self.path, key))
        self.addCleanup(db.close)
        cur = db.cursor()
        cur.execute("SELECT v FROM secret")
        self.assertEqual(cur.fetchall(), [("hidden",)])


class StorageClassMismatchTest(Db):
    """A value whose storage class its column's declared type cannot hold whole comes back as
    the stdlib module reads it, not converted to 0 or rounded."""

    # declared type, SQL literal stored (the column's affinity applies)
    CASES = [
        ("INTEGER", "1.5"), ("INTEGER", "'abc'"), ("INTEGER", "x'7a7a'"), ("INTEGER", "2.0"),
        ("INTEGER", "9223372036854775807"), ("INTEGER", "-9223372036854775808"),
        ("INT", "3000000000"), ("SMALLINT", "70000"), ("SMALLINT", "-3"), ("TINYINT", "300"),
        ("REAL", "'abc'"), ("REAL", "x'00'"), ("REAL", "2"), ("FLOAT", "9007199254740993"),
        ("NUMERIC", "12345678901234567"), ("NUMERIC", "4611686018427387905"),
        ("NUMERIC", "1.25"), ("NUMERIC", "'abc'"), ("NUMERIC", "7"),
        ("DOUBLE", "'1e400'"), ("BIGINT", "'12abc'"),
    ]

    def test_values_read_as_stored(self):
        import sqlite3
        for declared, literal in self.CASES:
            with self.subTest(declared=declared, literal=literal):
                self.cur.execute("DROP TABLE IF EXISTS t")
                self.cur.execute("CREATE TABLE t(v %s)" % declared)
                # A second row of the column's own kind: the first value decides nothing.
                self.cur.execute("INSERT INTO t VALUES (%s), (1)" % literal)
                expected = sqlite3.connect(self.path).execute(
                    "SELECT v FROM t ORDER BY rowid").fetchall()
                got = [tuple(as_plain(v) for v in row) for row in self.one(
                    "SELECT v FROM t ORDER BY rowid")]
                # Equality is exact between int and float: a rounded integer differs.
                self.assertEqual(got, expected)


    def test_a_failing_row_is_neither_lost_nor_skipped(self):
        # A text that is no UTF-8 cannot become a str: the column's DataError, and the fetch
        # that meets it consumes nothing.
        self.cur.execute("CREATE TABLE t(v TEXT)")
        self.cur.execute("INSERT INTO t VALUES ('a'), (CAST(x'ff' AS TEXT)), ('c')")
        self.cur.execute("SELECT v FROM t ORDER BY rowid")
        with self.assertRaisesRegex(sqlite.DataError, "v"):
            self.cur.fetchall()
        self.assertEqual(self.cur.fetchone(), ("a",))
        for fetch in (self.cur.fetchone, self.cur.fetchall, lambda: self.cur.fetchmany(5)):
            with self.assertRaises(sqlite.DataError) as caught:
                fetch()
            self.assertNotIsInstance(caught.exception, UnicodeError)
            self.assertEqual(self.cur.rownumber, 1)
        self.cur.scroll(1)
        self.assertEqual(self.cur.fetchall(), [("c",)])


class FetchTest(Db):
    def setUp(self):
        super().setUp()
        self.cur.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(10) NOT NULL, x)")
        self.cur.executemany("INSERT INTO t VALUES(?, ?, ?)",
                             [(1, "one", None), (2, "two", 2.5), (3, "three", None)])

    def test_state_errors(self):
        fresh = self.db.cursor()
        with self.assertRaisesRegex(sqlite.ProgrammingError, "not executed yet"):
            fresh.fetchone()
        self.cur.execute("UPDATE t SET x = 1 WHERE id = 9")
        for method in (self.cur.fetchone, self.cur.fetchall, self.cur.fetchmany):
            with self.assertRaisesRegex(sqlite.ProgrammingError, "does not return rows"):
                method()
        self.cur.close()
        with self.assertRaisesRegex(sqlite.InterfaceError, "already closed"):
            self.cur.next()

    def test_fetch_sequence(self):
        self.cur.execute("SELECT id FROM t ORDER BY id")
        self.assertEqual(self.cur.rowcount, 3)
        self.assertEqual(self.cur.rownumber, 0)
        self.assertEqual(self.cur.fetchone(), (1,))
        self.assertEqual(self.cur.fetchmany(1), [(2,)])
        self.assertEqual(self.cur.rownumber, 2)
        self.assertEqual(self.cur.fetchall(), [(3,)])
        self.assertIsNone(self.cur.fetchone())
        self.assertEqual(self.cur.fetchmany(), [])
        self.assertEqual(self.cur.fetchall(), [])
        with self.assertRaises(StopIteration):
            self.cur.next()

    def test_arraysize(self):
        self.cur.execute("SELECT id FROM t ORDER BY id")
        self.cur.arraysize = 0
        self.assertEqual(self.cur.fetchmany(), [(1,)])
        self.assertEqual(self.cur.arraysize, 1)
        self.assertEqual(self.cur.fetchmany(-5), [(2,)])
        self.cur.arraysize = 5
        self.assertEqual(self.cur.fetchmany(), [(3,)])

    def test_iteration(self):
        self.cur.execute("SELECT id FROM t ORDER BY id")
        self.assertIs(iter(self.cur), self.cur)
        self.assertEqual([r[0] for r in self.cur], [1, 2, 3])
        self.cur.execute("SELECT id FROM t WHERE id > 5")
        self.assertEqual(list(self.cur), [])

    def test_row_types(self):
        cases = [(list, list), ("  LIST ", list), ("dict", dict), (dict, dict), (tuple, tuple)]
        for value, kind in cases:
            with self.subTest(value=value):
                self.cur.rowtype = value
                self.assertIs(self.cur.rowtype, kind)
                self.cur.execute("SELECT id, x FROM t WHERE id = 1")
                row = self.cur.fetchone()
                self.assertIs(type(row), kind)
                if kind is dict:
                    self.assertEqual(row, {"id": 1, "x": None})
                else:
                    self.assertEqual(list(row), [1, None])
        for bad in ("object", 1, "set"):
            with self.subTest(bad=bad), self.assertRaisesRegex(sqlite.ProgrammingError,
                                                               "invalid row type"):
                self.cur.rowtype = bad

    def test_scroll(self):
        self.cur.execute("SELECT id FROM t ORDER BY id")
        with self.assertRaisesRegex(IndexError, "invalid scroll value"):
            self.cur.scroll(-1)
        self.assertEqual(self.cur.fetchall(), [(1,), (2,), (3,)])
        self.assertIs(self.cur.scroll(0, "ABSOLUTE"), self.cur)
        self.assertEqual(self.cur.fetchone(), (1,))
        self.cur.scroll(1)
        self.assertEqual(self.cur.fetchone(), (3,))
        self.cur.scroll(-2, mode="relative")
        self.assertEqual(self.cur.fetchone(), (2,))
        with self.assertRaisesRegex(IndexError, "invalid scroll value"):
            self.cur.scroll(3, "absolute")
        self.assertEqual(self.cur.fetchone(), (3,))  # a refused scroll moves nothing
        with self.assertRaisesRegex(sqlite.ProgrammingError, "invalid scroll mode"):
            self.cur.scroll(0, "sideways")

    def test_description(self):
        self.assertIsNone(self.cur.description)
        self.cur.execute("SELECT id, name AS n, x FROM t")
        d = self.cur.description
        self.assertEqual(len(d), 3)
        self.assertEqual([c[0] for c in d], ["id", "n", "x"])
        self.assertEqual(d[1].name, "n")
        self.assertEqual(len(d[1]), 7)
        self.assertIs(d[1].null_ok, False)
        self.assertIs(d[0].null_ok, True)
        self.assertIn(d[0].type_code, sqlite.NUMBER)
        self.assertIn(d[1].type_code, sqlite.STRING)
        self.assertEqual(tuple(d[1])[1], d[1].type_code)
        with self.assertRaisesRegex(IndexError, "index out of range"):
            d[0][7]
        self.assertRegex(repr(d[1]), r'^<description object at 0x[0-9a-f]+; name="n", '
                                     r'type_code=\d+ \(VARCHAR\), ')
        self.cur.execute("UPDATE t SET x = 0")
        self.assertIsNone(self.cur.description)

    def test_constructor_failure_passes_on(self):
        # A time stamp of year 0 reaches Python as the datetime constructor's own error.
        self.cur.execute("CREATE TABLE d(v DATETIME)")
        self.cur.execute("INSERT INTO d VALUES('0000-01-01 00:00:00')")
        self.cur.execute("SELECT v FROM d")
        try:
            rows = self.cur.fetchall()
        except ValueError:
            return
        self.assertNotIsInstance(rows[0][0], datetime.datetime)

    def test_timestamp_with_zone(self):
        self.cur.execute("CREATE TABLE z(v TIMESTAMPTZ)")
        self.cur.execute("INSERT INTO z VALUES('2020-01-02 03:04:05 +05:30')")
        self.cur.execute("INSERT INTO z VALUES('2020-01-02 03:04:05 -03:00')")
        got = [r[0] for r in self.one("SELECT v FROM z")]
        zones = [datetime.timezone(datetime.timedelta(hours=5, minutes=30)),
                 datetime.timezone(datetime.timedelta(hours=-3))]
        self.assertEqual(got, [datetime.datetime(2020, 1, 2, 3, 4, 5, tzinfo=z) for z in zones])
        self.assertEqual(got[0].utcoffset(), datetime.timedelta(hours=5, minutes=30))


class FetchedRowsAgainTest(Db):
    """Scroll can go back to any row of an open result, also after fetchall: the rows it made
    come back whether the cursor still holds the rows read from the engine or only the rows it
    made (a large result's, which it lets go of as fetchall goes). The same sequences on a
    small and on a large result give the same rows."""

    SIZES = (50, 30000)

    def make(self, n, bad=None):
        self.cur.execute("DROP TABLE IF EXISTS t")
        self.cur.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT, b BLOB, n INTEGER)")
        rows = [(i, "text %d" % i, (i * 2654435761 % 2 ** 64).to_bytes(8, "little") * 2,
                 i if i % 2 else None) for i in range(n)]
        self.cur.executemany("INSERT INTO t VALUES(?, ?, ?, ?)", rows)
        if bad is not None:
            self.cur.execute("UPDATE t SET s = CAST(x'ff' AS TEXT) WHERE id = ?", (bad,))
        self.db.commit()
        self.cur.execute("SELECT id, s, b, n FROM t ORDER BY id")
        return rows

    def test_scroll_back_over_fetched_rows(self):
        for n in self.SIZES:
            with self.subTest(rows=n):
                rows = self.make(n)
                self.assertEqual([self.cur.fetchone() for _ in range(3)], rows[:3])
                first = self.cur.fetchall()
                self.assertEqual(first, rows[3:])
                self.assertEqual((self.cur.rownumber, self.cur.rowcount), (n, n))
                self.assertEqual([d[0] for d in self.cur.description], ["id", "s", "b", "n"])
                self.assertIsNone(self.cur.fetchone())
                self.assertIn("FETCHED", repr(self.cur))
                self.cur.scroll(0, "absolute")
                self.assertEqual(self.cur.fetchmany(5), rows[:5])
                self.assertEqual(self.cur.rownumber, 5)
                self.cur.scroll(n - 2, "absolute")
                self.assertEqual(self.cur.fetchall(), rows[n - 2:])
                self.assertIsNone(self.cur.fetchone())
                self.cur.scroll(-(n - 1))
                self.assertEqual(self.cur.fetchone(), rows[1])
                with self.assertRaisesRegex(IndexError, "invalid scroll value"):
                    self.cur.scroll(n, "absolute")
                self.assertEqual(self.cur.fetchone(), rows[2])
                # Other row types from the same rows.
                self.cur.rowtype = dict
                self.cur.scroll(0, "absolute")
                self.assertEqual(self.cur.fetchmany(2),
                                 [dict(zip(("id", "s", "b", "n"), r)) for r in rows[:2]])
                self.cur.rowtype = list
                self.assertEqual(self.cur.fetchone(), list(rows[2]))
                self.cur.rowtype = tuple
                # Iteration, and fetchmany windows, over everything again.
                self.cur.scroll(0, "absolute")
                self.assertEqual(list(self.cur), rows)
                self.cur.scroll(0, "absolute")
                windows = []
                while True:
                    window = self.cur.fetchmany(1000)
                    if not window:
                        break
                    windows.extend(window)
                self.assertEqual(windows, rows)
                self.cur.scroll(3, "absolute")
                self.assertEqual(self.cur.fetchall(), first)
                # The same text run again reads its rows afresh.
                self.cur.execute("SELECT id, s, b, n FROM t ORDER BY id")
                self.assertEqual(self.cur.fetchone(), rows[0])
                self.cur.close()
                self.assertIsNone(self.cur.rownumber)
                self.assertEqual(self.cur.rowcount, -1)
                self.cur = self.db.cursor()

    def test_replaced_binary_value_is_not_fetched_again(self):
        # A binary object's holder may give it another value; the row fetched again has the
        # stored bytes, in a binary object of its own.
        for n in self.SIZES:
            with self.subTest(rows=n):
                rows = self.make(n)
                fetched = self.cur.fetchall()
                fetched[3][2].value = b"changed"
                del fetched[4][2].value
                self.cur.scroll(3, "absolute")
                again = self.cur.fetchmany(2)
                for i, row in zip((3, 4), again):
                    self.assertIs(type(row[2]), sqlite.binary)
                    self.assertIsNot(row[2], fetched[i][2])
                    self.assertEqual(row[2], rows[i][2])
                self.assertEqual(again, rows[3:5])

    def test_cast_values_come_back_alike(self):
        # Cast columns, one of them giving binary objects for the values it cannot convert.
        for n in self.SIZES:
            with self.subTest(rows=n):
                self.cur.execute("DROP TABLE IF EXISTS c")
                self.cur.execute("CREATE TABLE c(i INTEGER, s TEXT, b BLOB)")
                self.cur.executemany("INSERT INTO c VALUES(?, ?, ?)", [
                    (i, str(i * 3), bytes([i % 128, 0xff]) if i % 2 else b"ab")
                    for i in range(n)])
                cur = self.db.cursor()
                cur.addtypecast("s", int)
                cur.addtypecast("b", str)
                cur.execute("SELECT i, s, b FROM c ORDER BY i")
                want = [(i, i * 3, sqlite.Binary(bytes([i % 128, 0xff])) if i % 2 else "ab")
                        for i in range(n)]
                first = cur.fetchall()
                self.assertEqual(first, want)
                self.assertIs(type(first[1][2]), sqlite.binary)
                first[1][2].value = b"changed"
                cur.scroll(0, "absolute")
                self.assertEqual(cur.fetchall(), want)
                cur.rowtype = dict
                cur.scroll(1, "absolute")
                self.assertEqual(cur.fetchone(), dict(zip(("i", "s", "b"), want[1])))
                cur.close()

    def test_a_failing_row_after_rows_were_let_go(self):
        # fetchall stops at a row it cannot make and consumes nothing; the rows before it,
        # made already, come back, and the failing row fails again.
        for n in self.SIZES:
            bad = n // 2
            with self.subTest(rows=n):
                rows = self.make(n, bad)
                with self.assertRaises(sqlite.DataError):
                    self.cur.fetchall()
                self.assertEqual(self.cur.rownumber, 0)
                self.assertEqual(self.cur.fetchmany(bad), rows[:bad])
                with self.assertRaises(sqlite.DataError):
                    self.cur.fetchone()
                self.assertEqual(self.cur.rownumber, bad)
                self.cur.scroll(1)
                self.assertEqual(self.cur.fetchall(), rows[bad + 1:])
                self.cur.scroll(0, "absolute")
                self.assertEqual(self.cur.fetchmany(bad), rows[:bad])
                self.cur.scroll(bad + 1, "absolute")
                self.assertEqual(self.cur.fetchone(), rows[bad + 1])


class TypeCastTest(Db):
    def setUp(self):
        super().setUp()
        self.cur.execute("CREATE TABLE t(a INTEGER, b REAL, c VARCHAR(10), d DATE, e TIME)")
        self.cur.execute("INSERT INTO t VALUES(12, 2.75, '42', '2020-01-02', "
                         "'12:34:56.123456')")
        self.query = "SELECT a, b, c, d, e FROM t"

    def row(self, cursor=None):
        cursor = cursor or self.cur
        cursor.execute(self.query)
        return cursor.fetchone()

    def test_forms(self):
        integer = self.cur.description  # nothing yet
        self.assertIsNone(integer)
        self.cur.execute(self.query)
        described = self.cur.description[1]
        cases = [
            ((601, str), ("12", 2.75, "42")),
            (("C", int), (12, 2.75, 42)),
            (("c", 3), (12, 2.75, "42")),
            ((described, int), (12, 2, "42")),
            (([601, "b"], str), ("12", "2.75", "42")),
            (({601: float, "C": int},), (12.0, 2.75, 42)),
            ((sqlite.NUMBER, str), ("12", "2.75", "42")),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.cur.cleartypecast()
                self.assertIsNone(self.cur.addtypecast(*args))
                self.assertEqual(self.row()[:3], want)

    def test_time_casts(self):
        self.assertEqual(self.row()[3:], (datetime.date(2020, 1, 2),
                                          datetime.time(12, 34, 56, 123456)))
        self.cur.addtypecast("e", str)
        self.cur.addtypecast("d", str)
        self.assertEqual(self.row()[3:], ("2020-01-02", "12:34:56.123456"))
        self.cur.execute("CREATE TABLE s(v VARCHAR(20))")
        self.cur.execute("INSERT INTO s VALUES('07:08:09')")
        self.cur.cleartypecast()
        self.cur.addtypecast("v", datetime.time)
        self.cur.execute("SELECT v FROM s")
        self.assertEqual(self.cur.fetchall(), [(datetime.time(7, 8, 9),)])

    def test_precedence(self):
        other = self.db.cursor()
        self.db.addtypecast(601, float)
        self.assertEqual(self.row(other)[0], 12.0)
        self.cur.addtypecast(601, str)  # a cursor rule by code beats the connection's
        self.assertEqual(self.row()[0], "12")
        self.db.addtypecast("A", bool)  # a connection rule by name beats a cursor rule by code
        self.assertIs(self.row()[0], True)
        self.cur.addtypecast("a", int)  # and the cursor's by name beats it
        self.assertEqual(self.row()[0], 12)
        self.cur.cleartypecast()  # the connection's rules stay
        self.assertIs(self.row()[0], True)
        self.db.cleartypecast()
        self.assertEqual(self.row()[0], 12)
        self.assertEqual(self.row(other)[0], 12)

    def test_errors(self):
        cases = [
            ((), "incorrect number of arguments"),
            ((601, int, 3), "incorrect number of arguments"),
            ((999, int), "invalid database type"),
            ((1.5, int), "incorrect argument type"),
            (([601, 1.5], int), "incorrect argument type"),
            ((601, list), "invalid python type"),
            ((601,), "invalid python type"),
            (({601: list},), "invalid python type"),
        ]
        for owner in (self.cur, self.db):
            for args, message in cases:
                with self.subTest(owner=type(owner).__name__, args=args):
                    with self.assertRaises(sqlite.ProgrammingError) as ctx:
                        owner.addtypecast(*args)
                    self.assertIn(message, str(ctx.exception))
        self.cur.cleartypecast()
        self.db.cleartypecast()
        self.assertEqual(self.row()[:3], (12, 2.75, "42"))

    def test_expression_columns(self):
        # An expression column's type code is that of its first row's storage class, and a cast
        # for that code applies to every value of it. Python's sqlite3 gives the values and the
        # first row's classes to compare with.
        import sqlite3
        codes = {int: 601, float: 618, str: 603, bytes: 604, type(None): 605}
        queries = [
            "SELECT a, a + 1, 1 AS k FROM t",
            "SELECT a * 1.5 AS f, 'x' || a AS s, NULL AS n, x'00ff' AS z FROM t",
            "SELECT 1 AS k UNION ALL SELECT 2.5 UNION ALL SELECT 'w'",
            "SELECT NULL AS k UNION ALL SELECT 2 UNION ALL SELECT 3",
            "SELECT count(*) AS k FROM t",
            "SELECT 1 AS k WHERE 0",
        ]
        self.db.commit()
        peer = sqlite3.connect(self.path)
        self.addCleanup(peer.close)
        for query in queries:
            rows = peer.execute(query).fetchall()
            first = rows[0] if rows else (None,) * len(peer.execute(query).description)
            want_codes = [codes[type(v)] for v in first]
            for owner in (None, self.db, self.cur):
                with self.subTest(query=query, cast=type(owner).__name__):
                    self.db.cleartypecast()
                    self.cur.cleartypecast()
                    want = [tuple(v) for v in rows]
                    if owner is not None:
                        owner.addtypecast(601, str)
                        want = [tuple(str(v) if c == 601 and v is not None else v
                                      for v, c in zip(row, want_codes)) for row in rows]
                    self.cur.execute(query)
                    got = self.cur.fetchall()
                    self.assertEqual([d.type_code for d in self.cur.description], want_codes)
                    self.assertEqual([tuple(bytes(v) if isinstance(v, sqlite.binary) else v
                                            for v in row) for row in got], want)
        self.db.cleartypecast()

    def test_rules_before_failure_stay(self):
        with self.assertRaises(sqlite.ProgrammingError):
            self.cur.addtypecast([601, 999], str)
        self.assertEqual(self.row()[0], "12")


if __name__ == "__main__":
    unittest.main()
