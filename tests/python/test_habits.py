"""Everyday steps of a DB-API user, run through this module and through Python's own sqlite3 on
files of their own: the answers (rows, rowcount, lastrowid, column names) must be the same.
Where the module differs on purpose (rowcount of a query, BLOBs fetched as binary objects,
autocommit on by default) the steps avoid or normalise it."""

import datetime
import gc
import os
import shutil
import sqlite3
import tempfile
import unittest
import uuid

import sqlite


def plain(value):
    """A fetched value in a form both modules share: BLOBs as bytes."""
    if isinstance(value, (bytes, bytearray, memoryview, sqlite.binary)):
        return bytes(value)
    return value


class Side:
    """One module, one file, autocommit as the module's default (sqlite3 without its own
    transactions)."""

    def __init__(self, module, folder):
        self.module = module
        self.path = os.path.join(folder, module.__name__ + ".db")

    def connect(self, autocommit=True):
        if self.module is sqlite3:
            return sqlite3.connect(self.path, isolation_level=None if autocommit else "")
        return sqlite.connect("Database=%s;Force Create Database=True;Autocommit=%s"
                              % (self.path, autocommit))


def run_steps(side, steps):
    """Runs (sql, parameters, many) steps on one cursor; answers what a user would look at."""
    db = side.connect()
    try:
        cur = db.cursor()
        seen = []
        for sql, params, many in steps:
            if many:
                # lastrowid after executemany is left undefined by the API (sqlite3 keeps the
                # earlier one, this module gives the engine's last row id): not compared.
                cur.executemany(sql, params)
                seen.append(cur.rowcount)
                continue
            cur.execute(sql, params)
            if cur.description is not None:
                seen.append(([d[0] for d in cur.description],
                             [tuple(plain(v) for v in row) for row in cur.fetchall()]))
            elif sql.split()[0].upper() in ("INSERT", "REPLACE"):
                seen.append((cur.rowcount, cur.lastrowid))
            else:
                # After other statements sqlite3 reports the connection's last row id, this
                # module the cursor's own (test_cursor_attrs): not compared.
                seen.append(cur.rowcount)
        return seen
    finally:
        db.close()


class SameAnswersAsSqlite3(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.sides = [Side(sqlite3, self.folder), Side(sqlite, self.folder)]

    def assertSameSteps(self, steps):
        # steps() gives fresh generators for each side
        theirs, ours = (run_steps(side, steps()) for side in self.sides)
        self.assertEqual(ours, theirs)

    def test_statement_sequences(self):
        table = {
            "rowcount and lastrowid": lambda: [
                ("CREATE TABLE t(id INTEGER PRIMARY KEY, b TEXT)", (), False),
                ("INSERT INTO t(b) VALUES (?)", ("x",), False),
                ("INSERT INTO t(b) VALUES (?)", [("y",), ("z",)], True),
                ("UPDATE t SET b = b || :s", {"s": "!"}, False),
                ("DELETE FROM t WHERE id > ?", (1,), False),
                ("SELECT * FROM t", (), False)],
            "generators of rows and of dicts": lambda: [
                ("CREATE TABLE t(a, b)", (), False),
                ("INSERT INTO t VALUES (?, ?)", ((i, str(i)) for i in range(4)), True),
                ("INSERT INTO t VALUES (:a, :b)", ({"a": i, "b": None} for i in range(2)), True),
                ("SELECT a, b FROM t ORDER BY a, b", (), False)],
            "RETURNING, UPSERT and REPLACE": lambda: [
                ("CREATE TABLE t(k TEXT PRIMARY KEY, v INTEGER)", (), False),
                ("INSERT INTO t VALUES ('a', 1), ('b', 2) RETURNING k, v", (), False),
                ("INSERT INTO t VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v = v + excluded.v",
                 ("a", 10), False),
                ("REPLACE INTO t VALUES ('b', 20)", (), False),
                ("UPDATE t SET v = -v WHERE k = 'a' RETURNING v", (), False),
                ("DELETE FROM t WHERE k = 'b' RETURNING *", (), False),
                ("SELECT * FROM t", (), False)],
            "PRAGMAs and explicit transactions": lambda: [
                ("PRAGMA journal_mode = WAL", (), False),
                ("CREATE TABLE t(a INTEGER NOT NULL, b TEXT DEFAULT 'd')", (), False),
                ("PRAGMA table_info(t)", (), False),
                ("PRAGMA user_version = 7", (), False),
                ("PRAGMA user_version", (), False),
                ("BEGIN", (), False),
                ("INSERT INTO t(a) VALUES (1)", (), False),
                ("SAVEPOINT s", (), False),
                ("INSERT INTO t(a) VALUES (2)", (), False),
                ("ROLLBACK TO s", (), False),
                ("COMMIT", (), False),
                ("SELECT * FROM t", (), False)],
        }
        for name, steps in table.items():
            with self.subTest(name):
                for side in self.sides:
                    if os.path.exists(side.path):
                        os.remove(side.path)
                self.assertSameSteps(steps)

    def test_values_in_an_untyped_column(self):
        values = [None, True, False, 0, -1, 2**63 - 1, -2**63, 1.5, -0.0, 1e308, float("inf"),
                  "", "a\x00b", "\U0001F600 \u00e9", "z" * 100000, b"", b"\x00\xff",
                  bytearray(b"ab"), memoryview(b"cd"), bytes(range(256)) * 8192]
        answers = []
        for side in self.sides:
            db = side.connect()
            self.addCleanup(db.close)
            cur = db.cursor()
            cur.execute("CREATE TABLE t(v)")
            cur.executemany("INSERT INTO t VALUES (?)", [(v,) for v in values])
            cur.execute("SELECT v, typeof(v), length(v) FROM t ORDER BY rowid")
            answers.append([tuple(plain(v) for v in row) for row in cur.fetchall()])
        self.assertEqual(answers[1], answers[0])

    def test_transactions_with_autocommit_off(self):
        answers = []
        for side in self.sides:
            db = side.connect(autocommit=False)
            other = side.connect()
            self.addCleanup(other.close)
            cur, look = db.cursor(), other.cursor()
            count = "SELECT count(*) FROM t"
            seen = []
            cur.execute("CREATE TABLE t(a)")
            db.commit()
            cur.execute("INSERT INTO t VALUES (1)")
            seen.append(look.execute(count).fetchone())  # not committed: unseen elsewhere
            db.rollback()
            seen.append(cur.execute(count).fetchone())
            cur.execute("INSERT INTO t VALUES (2)")
            db.commit()
            seen.append(look.execute(count).fetchone())
            cur.execute("INSERT INTO t VALUES (3)")
            del cur, db  # dropped unclosed with a transaction open: rolled back
            gc.collect()
            seen.append(look.execute(count).fetchone())
            answers.append(seen)
        self.assertEqual(answers[1], answers[0])
        self.assertEqual(answers[0], [(0,), (0,), (1,), (1,)])

    def test_reads_a_file_written_by_sqlite3(self):
        path = os.path.join(self.folder, "peer.db")
        peer = sqlite3.connect(path)
        peer.execute("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB)")
        rows = [(2**40, 0.1, "\u00fc\U00010348", b"\x00\x01"), (None, None, None, None)]
        peer.executemany("INSERT INTO t VALUES (?, ?, ?, ?)", rows)
        peer.commit()
        peer.close()
        db = sqlite.connect("Database=%s" % path)
        self.addCleanup(db.close)
        cur = db.cursor()
        cur.execute("SELECT i, r, s, b FROM t ORDER BY rowid")
        self.assertEqual([tuple(plain(v) for v in row) for row in cur.fetchall()], rows)
        self.assertEqual([d[0] for d in cur.description], ["i", "r", "s", "b"])


# The declared types the type table knows, each with a value of every storage class. A value
# its column's type cannot hold as it is reads as sqlite3 reads it (a BLOB as a binary object).
DECLARED = ["INTEGER", "INT", "SMALLINT", "TINYINT", "MEDIUMINT", "BIGINT", "UNSIGNED BIGINT",
            "INT2", "INT8", "INT64", "VARCHAR(10)", "CHAR(10)", "TEXT", "CLOB", "BLOB", "FLOAT",
            "REAL", "DOUBLE", "NUMERIC", "DECIMAL(10,2)", "NUMBER", "MONEY", "BOOLEAN", "BIT",
            "BINARY(4)", "VARBINARY(10)", "DATE", "TIME", "DATETIME", "TIMESTAMP",
            "TIMESTAMPTZ", "GUID", ""]
STORED = [0, 1, 7, -1, 2 ** 40, 2 ** 63 - 1, -2 ** 63, 0.5, -2.5, 1e300, "", "abc", "true",
          " FALSE", "T", "12abc", "x" * 20, "2024-01-02", "2024-01-02 03:04:05", "\u00e9", b"",
          b"\x00\xff", b"abc", bytes(range(16)), None]
DATES = ("DATE", "TIME", "DATETIME", "TIMESTAMP", "TIMESTAMPTZ")


def read_as(declared, stored):
    """What the module reads for a value sqlite3 reads as stored. Where they differ on purpose:
    a date column reads a date text as a date, and an integer of two characters or more as the
    engine's Unix seconds and a float as its Julian day, within years 1 to 9999 (TIMESTAMPTZ
    reads texts only); a Boolean column reads the texts true and false in any case as bools;
    a GUID column reads 16 bytes as the GUID's text;
    BOOLEAN's 0 and 1 and NUMERIC's whole numbers compare equal as read."""
    kind = declared.split("(")[0]
    if kind == "GUID" and isinstance(stored, bytes) and len(stored) == 16:
        return "{%s}" % str(uuid.UUID(bytes_le=stored)).upper()
    if kind in ("BOOLEAN", "BIT") and isinstance(stored, str):
        word = stored.strip().lower()
        return word == "true" if word in ("true", "false") else stored
    if kind not in DATES or stored is None:
        return stored
    moment = None
    try:
        if isinstance(stored, str):
            moment = datetime.datetime.strptime(
                stored, "%Y-%m-%d %H:%M:%S" if " " in stored else "%Y-%m-%d")
        elif isinstance(stored, int) and kind != "TIMESTAMPTZ" and len(str(stored)) >= 2:
            moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=stored)
        elif isinstance(stored, float) and kind != "TIMESTAMPTZ":
            moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(days=stored - 2440587.5)
    except (ValueError, OverflowError):
        return stored
    if moment is None:
        return stored
    return {"DATE": moment.date(), "TIME": moment.time(), "DATETIME": moment,
            "TIMESTAMP": moment,
            "TIMESTAMPTZ": moment.replace(tzinfo=datetime.timezone.utc)}[kind]


class ReadsWhatOthersWrote(unittest.TestCase):
    def test_every_storage_class_in_every_declared_type(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "peer.db")
        peer = sqlite3.connect(path)
        self.addCleanup(peer.close)
        for i, declared in enumerate(DECLARED):
            peer.execute("CREATE TABLE t%d(v %s)" % (i, declared))
            peer.executemany("INSERT INTO t%d VALUES (?)" % i, [(v,) for v in STORED])
        peer.commit()
        for extra in ("", ";Use Unicode=True"):
            db = sqlite.connect("Database=%s%s" % (path, extra))
            self.addCleanup(db.close)
            cur = db.cursor()
            for i, declared in enumerate(DECLARED):
                query = "SELECT v FROM t%d ORDER BY rowid" % i
                stored = [row[0] for row in peer.execute(query)]
                with self.subTest(declared=declared, extra=extra):
                    got = [plain(row[0]) for row in cur.execute(query).fetchall()]
                    want = [read_as(declared, v) for v in stored]
                    self.assertEqual(got, want)
                    # Equal is not enough where a kind could stand for another: bytes stay
                    # bytes, texts texts, numbers numbers.
                    for g, w in zip(got, want):
                        if isinstance(w, (bytes, str)) or isinstance(g, (bytes, str)):
                            self.assertIs(type(g), type(w), (g, w))
                        if isinstance(g, sqlite.binary):
                            self.fail("binary not made plain")
            # A BLOB fetched from a text column is the binary object.
            cur.execute("SELECT v FROM t%d WHERE typeof(v) = 'blob'" % DECLARED.index("TEXT"))
            self.assertTrue(all(type(r[0]) is sqlite.binary for r in cur.fetchall()))


if __name__ == "__main__":
    unittest.main()
