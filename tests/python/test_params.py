"""Parameter binding at scale: statements with tens of thousands of parameters, the engine's limit
on them, and executemany over more rows than it holds at a time. Results are read back through
Python's own sqlite3 module in a process of its own."""

import ast
import os
import re
import shutil
import sqlite3
import tempfile
import unittest

import sqlite

from helpers import close_quietly, run_python

# Rows per window of executemany stay well below this with two or more parameters.
SEVERAL_WINDOWS = 10000


class ParamsTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "params.db")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def connect(self, extra=""):
        text = "Database=%s;Force Create Database=True" % self.path
        if extra:
            text += ";" + extra
        connection = sqlite.connect(text)
        self.addCleanup(close_quietly, connection)
        return connection

    def read(self, sql):
        status, out, err = run_python(
            "import sqlite3\ndb = sqlite3.connect(%r, timeout=0)\n"
            "print(repr(db.execute(%r).fetchall()))\n" % (self.path, sql))
        if status != 0:
            raise sqlite3.OperationalError(err.strip().splitlines()[-1])
        return ast.literal_eval(out)


class ManyParametersTest(ParamsTestCase):
    def setUp(self):
        super().setUp()
        self.connection = self.connect()
        self.cursor = self.connection.cursor()
        self.cursor.execute("CREATE TABLE v(i INTEGER PRIMARY KEY, x)")

    def test_each_value_reaches_its_marker(self):
        rows = 16000
        expected = [(i, "x%d" % (i * 7)) for i in range(rows)]
        flat = [value for row in expected for value in row]
        cases = [
            # 32,000 "?" markers, bound by position.
            ("positional", ",".join(["(?,?)"] * rows), flat),
            # 32,000 names, each once, given in another letter case than the text.
            ("named", ",".join("(:i%d,:x%d)" % (k, k) for k in range(rows)),
             dict(kv for k, (i, x) in enumerate(expected)
                  for kv in (("I%d" % k, i), ("X%d" % k, x)))),
        ]
        for name, values_sql, values in cases:
            with self.subTest(name):
                self.cursor.execute("DELETE FROM v")
                self.cursor.execute("INSERT INTO v(i, x) VALUES " + values_sql, values)
                self.assertEqual(self.cursor.rowcount, rows)
                self.assertEqual(self.read("SELECT i, x FROM v ORDER BY i"), expected)

    def test_names_in_two_cases_bind_one_value(self):
        # ":n5" and ":N5" are two engine parameters and one parameter here: binding goes by
        # name, for every one of 32,000 engine parameters.
        count = 16000
        marks = ",".join("(:n%d + 0, :N%d || '')" % (k, k) for k in range(count))
        self.cursor.execute("INSERT INTO v(i, x) VALUES " + marks,
                            dict(("n%d" % k, k * 3) for k in range(count)))
        self.assertEqual(self.read("SELECT i, x FROM v ORDER BY i"),
                         [(k * 3, str(k * 3)) for k in range(count)])
        for sql, values, expected in [
            ("SELECT ?, :a, :A, ?", (1, 2, 3), [(1, 2, 2, 3)]),
            ("SELECT :a, ?, :a", {"p1": "q", "A": "named"}, [("named", "q", "named")]),
        ]:
            with self.subTest(sql=sql):
                self.cursor.execute(sql, values)
                self.assertEqual(self.cursor.fetchall(), expected)

    def test_more_parameters_than_the_engine_allows(self):
        def insert(count):
            return "INSERT INTO v(x) VALUES " + ",".join(["(?)"] * count)

        with self.assertRaises(sqlite.OperationalError) as caught:
            self.cursor.execute(insert(100000), list(range(100000)))
        found = re.search(r"^too many SQL variables: a statement takes at most (\d+) parameters$",
                          str(caught.exception))
        self.assertIsNotNone(found, str(caught.exception))
        limit = int(found.group(1))
        with self.assertRaises(sqlite.OperationalError):
            self.cursor.execute(insert(limit + 1), list(range(limit + 1)))
        with self.assertRaises(sqlite.OperationalError):
            self.cursor.executemany(insert(limit + 1), [list(range(limit + 1))] * 2)
        self.assertEqual(self.read("SELECT count(*) FROM v"), [(0,)])
        # The limit itself binds, and the cursor is as good as before.
        self.cursor.execute(insert(limit), list(range(limit)))
        self.assertEqual(self.read("SELECT count(*), sum(x) FROM v"),
                         [(limit, limit * (limit - 1) // 2)])


class ExecuteManyWindowsTest(ParamsTestCase):
    def test_failing_source_inserts_nothing(self):
        def failing_generator():
            for i in range(SEVERAL_WINDOWS):
                if i == SEVERAL_WINDOWS - 5:
                    raise ValueError("source failed")
                yield (i, "v")

        good = [(i, "v") for i in range(SEVERAL_WINDOWS)]
        cases = [
            ("generator", failing_generator, ValueError, "source failed"),
            ("short row", lambda: good[:-5] + [(1,)] + good[-4:], sqlite.OperationalError,
             "incorrect number of parameter values"),
            ("int out of range", lambda: good[:-5] + [(2 ** 70, "v")], sqlite.DataError,
             "value out of range"),
            ("engine refusal", lambda: good + [(0, "v")], sqlite.OperationalError, "UNIQUE"),
        ]
        for extra in ["", "Autocommit=False"]:
            for name, rows, error, text in cases:
                with self.subTest(name, extra=extra):
                    if os.path.exists(self.path):
                        os.remove(self.path)
                    connection = self.connect(extra)
                    cursor = connection.cursor()
                    cursor.execute("CREATE TABLE k(a PRIMARY KEY, b)")
                    connection.commit()
                    # Inside a transaction of the caller's only the call's own rows go.
                    cursor.execute("INSERT INTO k VALUES (-1, 'kept')")
                    with self.assertRaises(error) as caught:
                        cursor.executemany("INSERT INTO k VALUES (?, ?)", rows())
                    self.assertIn(text, str(caught.exception))
                    connection.commit()
                    self.assertEqual(self.read("SELECT a, b FROM k"), [(-1, "kept")])
                    connection.close()

    def test_values_keep_their_types_across_windows(self):
        connection = self.connect()
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE t(i, r, s, b, n)")
        rows = [(i, i * 0.5, "s%d" % i, bytes([i % 256]) * 16, None if i % 3 else i)
                for i in range(SEVERAL_WINDOWS)]
        # A later window of other kinds binds each row by its own values.
        rows[7000] = ("text", 1, 2.5, None, b"\x00")
        cursor.executemany("INSERT INTO t VALUES (?, ?, ?, ?, ?)", iter(rows))
        self.assertEqual(cursor.rowcount, SEVERAL_WINDOWS)
        self.assertEqual(self.read("SELECT i, r, s, b, n FROM t ORDER BY rowid"), rows)
        self.assertEqual(
            self.read("SELECT typeof(i), typeof(r), typeof(s), typeof(b), typeof(n), count(*) "
                      "FROM t GROUP BY 1, 2, 3, 4, 5 ORDER BY 6"),
            [("text", "integer", "real", "null", "blob", 1),
             ("integer", "real", "text", "blob", "integer", 3334),
             ("integer", "real", "text", "blob", "null", 6665)])

    def test_a_value_left_out_is_null_in_every_window(self):
        connection = self.connect()
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE t(a, b)")
        # Two keys naming a: b gets no value in the later rows, and must not keep an earlier
        # row's.
        rows = ([{"a": i, "b": "set"} for i in range(SEVERAL_WINDOWS)] +
                [{"a": -1, "A": i} for i in range(SEVERAL_WINDOWS)])
        cursor.executemany("INSERT INTO t VALUES (:a, :b)", rows)
        self.assertEqual(self.read("SELECT b, count(*), min(a), max(a) FROM t GROUP BY b"),
                         [(None, SEVERAL_WINDOWS, 0, SEVERAL_WINDOWS - 1),
                          ("set", SEVERAL_WINDOWS, 0, SEVERAL_WINDOWS - 1)])

    def test_returning_runs_every_row_and_holds_nothing_open(self):
        # RETURNING rows are dropped by executemany; every row must still be written, across
        # windows and with rows bound one by one, and the call must leave no statement open.
        sources = [
            ("list", lambda: [(i, "v") for i in range(3)], 3),
            ("several windows", lambda: ((i, "v") for i in range(SEVERAL_WINDOWS)),
             SEVERAL_WINDOWS),
            ("mixed kinds", lambda: [(1, "v"), ("x", 2), (2.5, None)], 3),
        ]
        statements = ["INSERT INTO k VALUES (?, ?) RETURNING a",
                      "INSERT INTO k VALUES (?, ?) RETURNING *"]
        for extra in ["", "Autocommit=False"]:
            for sql in statements:
                for name, rows, count in sources:
                    with self.subTest(name, sql=sql, extra=extra):
                        if os.path.exists(self.path):
                            os.remove(self.path)
                        connection = self.connect(extra)
                        cursor = connection.cursor()
                        cursor.execute("CREATE TABLE k(a, b)")
                        connection.commit()
                        cursor.executemany(sql, rows())
                        self.assertEqual(cursor.rowcount, count)
                        connection.commit()
                        self.assertEqual(self.read("SELECT count(*) FROM k"), [(count,)])
                        cursor.execute("SELECT count(*) FROM k")
                        self.assertEqual(cursor.fetchall(), [(count,)])
                        connection.close()

    def test_returning_failure_part_way_writes_nothing(self):
        def failing():
            for i in range(SEVERAL_WINDOWS):
                if i == SEVERAL_WINDOWS - 5:
                    raise ValueError("source failed")
                yield (i,)

        connection = self.connect()
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE k(a)")
        with self.assertRaises(ValueError):
            cursor.executemany("INSERT INTO k VALUES (?) RETURNING a", failing())
        self.assertEqual(self.read("SELECT count(*) FROM k"), [(0,)])

    def test_returning_stays_in_the_transaction_with_autocommit_off(self):
        connection = self.connect("Autocommit=False")
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE k(a)")
        connection.commit()
        cursor.execute("INSERT INTO k VALUES (1) RETURNING a, a * 2")
        self.assertEqual(cursor.fetchall(), [(1, 2)])
        cursor.executemany("INSERT INTO k VALUES (?) RETURNING a", [(2,), (3,)])
        # Not yet visible to another connection, and undone by rollback.
        self.assertEqual(self.read("SELECT count(*) FROM k"), [(0,)])
        connection.rollback()
        cursor.execute("SELECT count(*) FROM k")
        self.assertEqual(cursor.fetchall(), [(0,)])

    def test_rows_made_while_binding_stay_alive(self):
        # Rows that exist only as the lists made from an array or an iterator; a freed one
        # gives another row's values or crashes.
        status, out, err = run_python("""
            import array, sqlite
            db = sqlite.connect("Database=%s;Force Create Database=True")
            cur = db.cursor()
            cur.execute("CREATE TABLE a(x, y)")
            cur.executemany("INSERT INTO a VALUES (?, ?)",
                            [array.array("q", [10 ** 12 + i, 2 * 10 ** 12 + i])
                             for i in range(5)])
            cur.execute("SELECT x - 1000000000000, y - 2000000000000 FROM a ORDER BY rowid")
            print(cur.fetchall())
            cur.execute("SELECT ?, ?", (("x" * 5000) + str(i) for i in range(2)))
            print(cur.fetchall() == [("x" * 5000 + "0", "x" * 5000 + "1")])
        """ % self.path)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.split("\n")[:2], [str([(i, i) for i in range(5)]), "True"])


if __name__ == "__main__":
    unittest.main()
