"""Conformance with the Python database API 2.0. Where the module differs on purpose the case
says so and checks the module's own behaviour: autocommit is on by default, and native failures
are OperationalError."""

import datetime
import os
import shutil
import tempfile
import time
import unittest

import sqlite


class DbApiTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.path = os.path.join(self.folder, "api.db")
        self.db = sqlite.connect("Database=%s;Force Create Database=True" % self.path)
        self.addCleanup(self.close)
        self.cur = self.db.cursor()
        self.cur.execute("CREATE TABLE booze(name VARCHAR(20))")

    def close(self):
        try:
            self.db.close()
        except sqlite.Error:
            pass

    def test_module_globals(self):
        self.assertEqual(sqlite.apilevel, "2.0")
        self.assertIn(sqlite.threadsafety, (0, 1, 2, 3))
        self.assertIn(sqlite.paramstyle, ("qmark", "numeric", "named", "format", "pyformat"))

    def test_exception_hierarchy(self):
        parents = {
            "Warning": Exception, "Error": Exception,
            "InterfaceError": sqlite.Error, "DatabaseError": sqlite.Error,
            "DataError": sqlite.DatabaseError, "OperationalError": sqlite.DatabaseError,
            "IntegrityError": sqlite.DatabaseError, "InternalError": sqlite.DatabaseError,
            "ProgrammingError": sqlite.DatabaseError, "NotSupportedError": sqlite.DatabaseError,
        }
        for name, parent in parents.items():
            with self.subTest(name=name):
                cls = getattr(sqlite, name)
                self.assertTrue(issubclass(cls, parent))
                self.assertIs(getattr(self.db, name), cls)

    def test_connection_methods(self):
        for name in ("close", "commit", "rollback", "cursor"):
            self.assertTrue(callable(getattr(self.db, name)))

    def test_autocommit_default(self):
        # Differs from the PEP on purpose: each statement commits unless autocommit is off.
        self.cur.execute("INSERT INTO booze VALUES('Victoria Bitter')")
        other = sqlite.connect("Database=%s" % self.path)
        self.addCleanup(other.close)
        cur = other.cursor()
        cur.execute("SELECT name FROM booze")
        self.assertEqual(cur.fetchall(), [("Victoria Bitter",)])

    def test_commit_and_rollback(self):
        self.db.autocommit = False
        self.cur.execute("INSERT INTO booze VALUES('Cooper''s')")
        self.db.rollback()
        self.cur.execute("SELECT count(*) FROM booze")
        self.assertEqual(self.cur.fetchone(), (0,))
        self.cur.execute("INSERT INTO booze VALUES('Cooper''s')")
        self.db.commit()
        self.db.rollback()
        self.cur.execute("SELECT count(*) FROM booze")
        self.assertEqual(self.cur.fetchone(), (1,))

    def test_native_failures_are_operational(self):
        # Differs from the PEP on purpose: a native error is an OperationalError, also for
        # malformed SQL.
        with self.assertRaises(sqlite.OperationalError):
            self.cur.execute("SELEC 1")
        with self.assertRaises(sqlite.OperationalError):
            self.cur.execute("SELECT * FROM missing")

    def test_cursor_attributes(self):
        self.assertEqual(self.cur.arraysize, 1)
        self.assertIs(self.cur.connection, self.db)
        fresh = self.db.cursor()
        self.assertEqual(fresh.rowcount, -1)
        self.assertIsNone(fresh.description)
        self.assertIsNone(fresh.setinputsizes(None))
        self.assertIsNone(fresh.setoutputsize(10))
        self.assertIsNone(fresh.setoutputsize(10, 0))

    def test_description_after_ddl_and_select(self):
        self.cur.execute("CREATE TABLE other(x INTEGER)")
        self.assertIsNone(self.cur.description)
        self.cur.execute("SELECT name FROM booze")
        self.assertEqual(len(self.cur.description), 1)
        self.assertEqual(self.cur.description[0][0], "name")
        self.assertEqual(len(self.cur.description[0]), 7)
        self.assertIn(self.cur.description[0][1], sqlite.STRING)

    def test_rowcount(self):
        self.cur.execute("INSERT INTO booze VALUES('a')")
        self.assertEqual(self.cur.rowcount, 1)
        self.cur.executemany("INSERT INTO booze VALUES(?)", [("b",), ("c",)])
        self.assertEqual(self.cur.rowcount, 2)
        self.cur.execute("UPDATE booze SET name = name || '!'")
        self.assertEqual(self.cur.rowcount, 3)
        self.cur.execute("SELECT name FROM booze")
        self.assertIn(self.cur.rowcount, (-1, 3))
        self.cur.close()
        self.assertEqual(self.cur.rowcount, -1)

    def test_with_clause_takes_the_kind_of_its_main_statement(self):
        # The rows left at each check are those Python's own sqlite3 leaves after the same
        # statements; each statement changes one row (or none), so rowcount is known here.
        self.cur.executemany("INSERT INTO booze VALUES(?)", [("a",), ("b",), ("c",)])
        self.db.commit()
        cte = "WITH picked(n) AS (SELECT ?) "
        cases = [
            (cte + "INSERT INTO booze SELECT n FROM picked", [("d",)], None, 1),
            (cte + "UPDATE booze SET name = name || '!' WHERE name IN (SELECT n FROM picked)",
             [("a",)], None, 1),
            (cte + "DELETE FROM booze WHERE name IN (SELECT n FROM picked)", [("b",)], None, 1),
            (cte + "REPLACE INTO booze SELECT n FROM picked", [("e",)], None, 1),
            ("WITH x(n) AS (SELECT 1) /* ( */ SELECT n FROM x WHERE n = ?", [(1,)], 1, None),
        ]
        for sql, rows, columns, rowcount in cases:
            with self.subTest(sql=sql):
                self.cur.execute(sql, rows[0])
                if columns is None:
                    self.assertIsNone(self.cur.description)
                    self.assertEqual(self.cur.rowcount, rowcount)
                else:
                    self.assertEqual(len(self.cur.description), columns)
                    self.assertEqual(self.cur.fetchall(), [rows[0]])
        self.assertEqual(sorted(self.cur.execute("SELECT name FROM booze").fetchall()),
                         [("a!",), ("c",), ("d",), ("e",)])
        # executemany runs each row; the statements change rows, so the count is their sum.
        self.cur.executemany(cte + "INSERT INTO booze SELECT n FROM picked",
                             [("f",), ("g",), ("h",)])
        self.assertIsNone(self.cur.description)
        self.assertEqual(self.cur.rowcount, 3)
        self.cur.executemany(cte + "DELETE FROM booze WHERE name IN (SELECT n FROM picked)",
                             [("f",), ("zz",), ("h",)])
        self.assertEqual(self.cur.rowcount, 2)
        self.assertEqual(sorted(self.cur.execute("SELECT name FROM booze").fetchall()),
                         [("a!",), ("c",), ("d",), ("e",), ("g",)])

    def test_fetch_sequences(self):
        names = ["Carlton Cold", "Carlton Draft", "Mountain Goat", "Redback", "XXXX"]
        self.cur.executemany("INSERT INTO booze VALUES(?)", [(n,) for n in names])
        self.cur.execute("SELECT name FROM booze ORDER BY name")
        self.assertEqual(self.cur.fetchone(), (names[0],))
        self.cur.arraysize = 2
        self.assertEqual(self.cur.fetchmany(), [(n,) for n in names[1:3]])
        self.assertEqual(self.cur.fetchmany(10), [(n,) for n in names[3:]])
        self.assertEqual(self.cur.fetchmany(), [])
        self.assertIsNone(self.cur.fetchone())
        self.cur.execute("SELECT name FROM booze WHERE name = 'none'")
        self.assertEqual(self.cur.fetchall(), [])
        self.assertIsNone(self.cur.fetchone())

    def test_fetch_before_execute_and_after_insert(self):
        with self.assertRaises(sqlite.Error):
            self.db.cursor().fetchone()
        self.cur.execute("INSERT INTO booze VALUES('x')")
        with self.assertRaises(sqlite.Error):
            self.cur.fetchall()

    def test_executemany_named(self):
        self.cur.executemany("INSERT INTO booze VALUES(:beer)", [{"beer": "Boag's"},
                                                                {"beer": "Cascade"}])
        self.cur.execute("SELECT name FROM booze ORDER BY name")
        self.assertEqual(self.cur.fetchall(), [("Boag's",), ("Cascade",)])

    def test_none_round_trip(self):
        self.cur.execute("INSERT INTO booze VALUES(?)", (None,))
        self.cur.execute("SELECT name FROM booze")
        self.assertEqual(self.cur.fetchall(), [(None,)])

    def test_closed_objects(self):
        cur = self.db.cursor()
        cur.close()
        with self.assertRaises(sqlite.Error):
            cur.execute("SELECT 1")
        self.db.close()
        with self.assertRaises(sqlite.Error):
            self.db.cursor()
        with self.assertRaises(sqlite.Error):
            self.cur.execute("SELECT 1")

    def test_constructors(self):
        self.assertEqual(sqlite.Date(2002, 12, 25), datetime.date(2002, 12, 25))
        self.assertEqual(sqlite.Time(13, 45, 30), datetime.time(13, 45, 30))
        self.assertEqual(sqlite.Timestamp(2002, 12, 25, 13, 45, 30),
                         datetime.datetime(2002, 12, 25, 13, 45, 30))
        ticks = time.mktime((2002, 12, 25, 13, 45, 30, 0, 0, -1))
        self.assertEqual(sqlite.DateFromTicks(ticks), datetime.date.fromtimestamp(ticks))
        self.assertEqual(sqlite.TimestampFromTicks(ticks), datetime.datetime.fromtimestamp(ticks))
        self.assertEqual(sqlite.TimeFromTicks(ticks),
                         datetime.datetime.fromtimestamp(ticks).time())
        self.assertEqual(bytes(sqlite.Binary(b"Something")), b"Something")
        self.assertEqual(bytes(sqlite.Binary(b"")), b"")

    def test_constructed_values_round_trip(self):
        self.cur.execute("CREATE TABLE v(d DATE, t TIME, s DATETIME, b BLOB)")
        values = (sqlite.Date(2002, 12, 25), sqlite.Time(13, 45, 30),
                  sqlite.Timestamp(2002, 12, 25, 13, 45, 30), sqlite.Binary(b"\x00bin"))
        self.cur.execute("INSERT INTO v VALUES(?, ?, ?, ?)", values)
        self.cur.execute("SELECT d, t, s, b FROM v")
        row = self.cur.fetchone()
        self.assertEqual(row[:3], values[:3])
        self.assertEqual(bytes(row[3]), b"\x00bin")

    def test_type_objects(self):
        self.cur.execute("CREATE TABLE k(i INTEGER, r REAL, s TEXT, b BLOB, d DATETIME)")
        self.cur.execute("SELECT i, r, s, b, d FROM k")
        codes = [c[1] for c in self.cur.description]
        groups = [sqlite.NUMBER, sqlite.NUMBER, sqlite.STRING, sqlite.BINARY, sqlite.DATETIME]
        for code, group in zip(codes, groups):
            self.assertEqual(code, group)
        self.assertNotEqual(codes[0], sqlite.STRING)
        self.assertTrue(hasattr(sqlite, "ROWID"))


if __name__ == "__main__":
    unittest.main()
