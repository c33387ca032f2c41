"""Cursor attributes that report on the last statement (rowcount, lastrowid), arraysize's range,
and date-time values with a time zone in TIMESTAMPTZ, DATETIME and TIME columns."""

import datetime
import os
import shutil
import sqlite3
import tempfile
import unittest

import sqlite

from helpers import close_quietly, run_python

UTC = datetime.timezone.utc


def zone(hours, minutes=0):
    return datetime.timezone(datetime.timedelta(hours=hours, minutes=minutes))


class FileTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "test.db")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.connection = sqlite.connect("Database=%s;Force Create Database=True" % self.path)
        self.addCleanup(close_quietly, self.connection)
        self.cursor = self.connection.cursor()

    def stored_texts(self, sql):
        """What Python's own sqlite3 module reads from the file (in a process of its own)."""
        self.connection.close()
        status, out, err = run_python(
            "import sqlite3\nprint(repr(sqlite3.connect(%r).execute(%r).fetchall()))"
            % (self.path, sql))
        self.assertEqual(status, 0, err)
        return eval(out)


class RowCountTest(FileTestCase):
    # Statements in order on one file; each runs on Python's own sqlite3 module too (an in-memory
    # database in autocommit mode), whose rowcount is -1 for statements that change no rows by
    # nature and the count of changed rows otherwise.
    STATEMENTS = [
        "CREATE TABLE t(a INTEGER, b TEXT)",
        "CREATE INDEX ti ON t(a)",
        "INSERT INTO t VALUES (1, 'x')",
        "INSERT INTO t VALUES (2, 'y'), (3, 'z'), (4, 'w')",
        "UPDATE t SET b = 'q' WHERE a > 1",
        "UPDATE t SET b = 'q' WHERE a > 100",
        "DELETE FROM t WHERE a = 4",
        "REPLACE INTO t(rowid, a) VALUES (1, 5)",
        "INSERT OR IGNORE INTO t(rowid, a) VALUES (1, 6)",
        "PRAGMA user_version = 3",
        "BEGIN",
        "INSERT INTO t(a) VALUES (7)",
        "COMMIT",
        "SAVEPOINT s",
        "RELEASE s",
        "ALTER TABLE t ADD COLUMN c",
        "ATTACH ':memory:' AS m",
        "CREATE TABLE m.x(a)",
        "DETACH m",
        "CREATE VIEW v AS SELECT a FROM t",
        "DROP VIEW v",
        "DROP INDEX ti",
        "VACUUM",
        "ANALYZE",
        "DROP TABLE IF EXISTS no_such",
    ]

    def test_statements_match_the_stdlib(self):
        peer = sqlite3.connect(":memory:", isolation_level=None)
        self.addCleanup(peer.close)
        for sql in self.STATEMENTS:
            with self.subTest(sql=sql):
                expected = peer.execute(sql).rowcount
                self.cursor.execute(sql)
                self.assertEqual(self.cursor.rowcount, expected)
                self.assertEqual(expected < 0, sql.split()[0] not in (
                    "INSERT", "UPDATE", "DELETE", "REPLACE"))

    def test_scripts_batches_and_results(self):
        cursor = self.cursor
        cursor.execute("CREATE TABLE t(a)")
        for run, expected in [
            (lambda: cursor.execute("CREATE TABLE u(x); INSERT INTO u VALUES (1), (2)"), 2),
            (lambda: cursor.execute("INSERT INTO u VALUES (3); CREATE TABLE w(y)"), 1),
            (lambda: cursor.execute("CREATE TABLE z(y); DROP TABLE z"), -1),
            (lambda: cursor.executemany("INSERT INTO t VALUES (?)", [(1,), (2,), (3,)]), 3),
            (lambda: cursor.executemany("INSERT INTO t VALUES (?)", [(1,), ("x",)]), 2),
            (lambda: cursor.executemany("INSERT INTO t VALUES (?)", []), 0),
            (lambda: cursor.execute("SELECT a FROM t"), 5),
            (lambda: cursor.execute("SELECT a FROM t WHERE a < 0"), 0),
            (lambda: cursor.execute("PRAGMA table_info(t)"), 1),
        ]:
            with self.subTest(expected=expected):
                run()
                self.assertEqual(cursor.rowcount, expected)

    def test_lastrowid_after_returning(self):
        cursor = self.cursor
        cursor.execute("CREATE TABLE t(a)")
        cursor.execute("INSERT INTO t(rowid, a) VALUES (?, 1) RETURNING a", [2 ** 40])
        self.assertEqual(cursor.fetchall(), [(1,)])
        self.assertEqual(cursor.lastrowid, 2 ** 40)
        # The engine's own answer for the row ids it gave.
        cursor.execute("INSERT INTO t(a) VALUES (2), (3) RETURNING rowid")
        ids = [row[0] for row in cursor.fetchall()]
        self.assertEqual(ids, [2 ** 40 + 1, 2 ** 40 + 2])
        self.assertEqual(cursor.lastrowid, ids[-1])
        self.assertEqual(cursor.rowcount, 2)
        cursor.execute("INSERT INTO t(a) VALUES (4)")
        self.assertEqual(cursor.lastrowid, 2 ** 40 + 3)


    def test_lastrowid_belongs_to_its_cursor(self):
        # The row id of the last row this cursor inserted: another cursor's inserts leave it
        # alone, and so do this cursor's statements that insert nothing (Python's sqlite3 gives
        # the same after each insert; after an UPDATE it gives the connection's last row id, 2
        # here, and after executemany the earlier value).
        a, b = self.cursor, self.connection.cursor()
        steps = [
            (a, "CREATE TABLE t(id INTEGER PRIMARY KEY, v)", None, None),
            (a, "INSERT INTO t(v) VALUES (1)", 1, None),
            (b, "INSERT INTO t(v) VALUES (2)", 1, 2),
            (a, "UPDATE t SET v = 3 WHERE id = 1", 1, 2),
            (a, "SELECT * FROM t", 1, 2),
            (b, "DELETE FROM t WHERE id = 1", 1, 2),
            (a, "INSERT INTO t(v) SELECT 1 WHERE 0", 1, 2),
            (a, [(5,), (6,)], 4, 2),
            (b, "REPLACE INTO t(id, v) VALUES (100, 1)", 4, 100),
            (a, "REPLACE INTO t(id, v) VALUES (100, 2)", 100, 100),
            (b, "INSERT INTO t(v) VALUES (7) RETURNING id", 100, 101),
        ]
        for cursor, sql, want_a, want_b in steps:
            with self.subTest(sql=sql):
                if isinstance(sql, list):
                    cursor.executemany("INSERT INTO t(v) VALUES (?)", sql)
                else:
                    cursor.execute(sql)
                self.assertEqual((a.lastrowid, b.lastrowid), (want_a, want_b))
        with self.assertRaises(sqlite.Error):
            a.execute("INSERT INTO t(id, v) VALUES (100, 1)")
        self.assertEqual(a.lastrowid, 100)


class ArraySizeTest(unittest.TestCase):
    def setUp(self):
        self.connection = sqlite.connect("Database=:memory:")
        self.addCleanup(self.connection.close)
        self.cursor = self.connection.cursor()

    def test_range_and_types(self):
        class Index:
            def __index__(self):
                return 7

        for value, expected in [
            (5, 5), (0, 0), (2 ** 31 - 1, 2 ** 31 - 1), (-2 ** 31, -2 ** 31), (True, 1),
            (Index(), 7),
            (2 ** 31, OverflowError), (2 ** 32 + 5, OverflowError), (-2 ** 31 - 1, OverflowError),
            (2 ** 64 + 1, OverflowError), (-2 ** 70, OverflowError),
            (1.5, TypeError), ("3", TypeError), (None, TypeError),
        ]:
            with self.subTest(value=value):
                self.cursor.arraysize = 3
                if isinstance(expected, type):
                    with self.assertRaises(expected):
                        self.cursor.arraysize = value
                    self.assertEqual(self.cursor.arraysize, 3)
                else:
                    self.cursor.arraysize = value
                    self.assertEqual(self.cursor.arraysize, expected)
        with self.assertRaises(TypeError):
            del self.cursor.arraysize

    def test_fetchmany_takes_it(self):
        self.cursor.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 10) SELECT i FROM n")
        self.cursor.arraysize = 4
        self.assertEqual(len(self.cursor.fetchmany()), 4)
        self.cursor.arraysize = 2 ** 31 - 1
        self.assertEqual(len(self.cursor.fetchmany()), 6)


class AwareDateTimeTest(FileTestCase):
    # Aware values, with whole milliseconds: the record store keeps TIMESTAMPTZ values to the
    # millisecond.
    VALUES = [
        datetime.datetime(2024, 1, 1, 13, 14, 15, 123000, tzinfo=zone(2)),
        datetime.datetime(2024, 1, 1, 1, 0, 0, tzinfo=zone(2)),          # the day before in UTC
        datetime.datetime(2024, 12, 31, 23, 0, 0, tzinfo=zone(-5, -30)),  # the year after
        datetime.datetime(2024, 2, 29, 23, 59, 59, 999000, tzinfo=zone(-14)),
        datetime.datetime(2024, 6, 30, 12, 0, 0, tzinfo=UTC),
    ]

    def setUp(self):
        super().setUp()
        self.cursor.execute("CREATE TABLE t(tz TIMESTAMPTZ, dt DATETIME, tm TIME)")

    def test_aware_values_keep_their_instant(self):
        insert = "INSERT INTO t VALUES (?, ?, ?)"
        for value in self.VALUES:
            with self.subTest(value=value):
                self.cursor.execute("DELETE FROM t")
                self.cursor.execute(insert, (value, value, value.timetz()))
                self.cursor.execute("SELECT tz, dt, tm FROM t")
                tz, dt, tm = self.cursor.fetchone()
                in_utc = value.astimezone(UTC).replace(tzinfo=None)
                self.assertEqual(tz, value)
                self.assertEqual(tz.utcoffset(), datetime.timedelta(0))
                self.assertEqual(dt, in_utc)
                self.assertEqual(tm, in_utc.time())

    def test_stored_text_is_the_utc_time(self):
        insert = "INSERT INTO t VALUES (?, ?, ?)"
        for value in self.VALUES:
            self.cursor.execute(insert, (value, value, value.timetz()))
        naive = datetime.datetime(2024, 3, 1, 8, 9, 10, 123456)
        self.cursor.execute(insert, (naive, naive, naive.time()))
        rows = self.stored_texts("SELECT tz, dt, tm FROM t ORDER BY rowid")
        expected = [v.astimezone(UTC).replace(tzinfo=None) for v in self.VALUES] + [naive]
        for (tz, dt, tm), value in zip(rows, expected):
            with self.subTest(value=value):
                self.assertEqual(datetime.datetime.fromisoformat(tz), value)
                self.assertEqual(datetime.datetime.fromisoformat(dt), value)
                self.assertEqual(datetime.time.fromisoformat(tm), value.time())

    def test_microseconds_of_timestamptz_read_to_the_millisecond(self):
        value = datetime.datetime(2024, 1, 1, 13, 14, 15, 123456, tzinfo=zone(2))
        self.cursor.execute("INSERT INTO t VALUES (?, ?, ?)", (value, value, value.timetz()))
        self.cursor.execute("SELECT tz, dt, tm FROM t")
        tz, dt, tm = self.cursor.fetchone()
        self.assertEqual(tz, value.replace(microsecond=123000))
        self.assertEqual(dt, datetime.datetime(2024, 1, 1, 11, 14, 15, 123456))
        self.assertEqual(tm, datetime.time(11, 14, 15, 123456))

    def test_offsets_with_seconds(self):
        value = datetime.time(0, 0, 10, tzinfo=datetime.timezone(datetime.timedelta(seconds=30)))
        self.cursor.execute("INSERT INTO t(tm) VALUES (?)", [value])
        self.cursor.execute("SELECT tm FROM t")
        self.assertEqual(self.cursor.fetchone(), (datetime.time(23, 59, 40),))


if __name__ == "__main__":
    unittest.main()
