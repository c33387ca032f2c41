"""Connections, their keys and transactions, cursors running statements, parameters and pools.
Each test works on database files in a temporary folder and reads results back through Python's
own sqlite3 module."""

import ast
import gc
import itertools
import os
import shutil
import sqlite3
import tempfile
import textwrap
import unittest

import sqlite

from helpers import close_quietly, run_python


class DbTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "test.db")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def connect(self, extra="", **kwargs):
        text = "Database=%s;Force Create Database=True" % self.path
        if extra:
            text += ";" + extra
        connection = sqlite.connect(text, **kwargs)
        self.addCleanup(close_quietly, connection)
        return connection

    def read(self, sql):
        """Rows read by the stdlib module in a process of its own: two engine copies in one
        process do not see each other's file locks."""
        return ast.literal_eval(self.stdlib(
            "print(repr(db.execute(%r).fetchall()))" % sql))

    def stdlib(self, code):
        status, out, err = run_python(
            "import sqlite3\ndb = sqlite3.connect(%r, timeout=0)\n%s\n" % (self.path, code))
        if status != 0:
            raise sqlite3.OperationalError(err.strip().splitlines()[-1])
        return out

    def table(self, connection, sql="CREATE TABLE t(a, b)"):
        connection.cursor().execute(sql)


class ConnectFormsTest(DbTestCase):
    def test_errors(self):
        cases = [
            # args, kwargs, exception, text in the message
            ((), {}, sqlite.ProgrammingError, "no arguments specified"),
            (("a", "b"), {}, sqlite.ProgrammingError, "incorrect number of arguments"),
            ((5,), {}, TypeError, ""),
            (("DSN=abc",), {}, sqlite.OperationalError,
             "Connection parameter name is unknown: DSN"),
            (("Nonsense=1",), {}, sqlite.OperationalError,
             "Connection parameter name is unknown: Nonsense"),
            (("Database=%s" % os.path.join(tempfile.gettempdir(), "no", "such", "x.db"),), {},
             sqlite.OperationalError, ""),
        ]
        for args, kwargs, error, text in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(error) as caught:
                    sqlite.connect(*args, **kwargs)
                self.assertIn(text, str(caught.exception))

    def test_text_keywords_and_both(self):
        for args, kwargs, expected in [
            (("Database=%s;Force Create Database=True" % self.path,), {},
             "Database=%s;Force Create Database=True" % self.path),
            ((), {"Database": self.path, "ForceCreateDatabase": True},
             "Database=%s;ForceCreateDatabase=True" % self.path),
            (("Database=%s" % self.path,), {"ForceCreateDatabase": True},
             "Database=%s;ForceCreateDatabase=True" % self.path),
        ]:
            with self.subTest(args=args, kwargs=kwargs):
                connection = sqlite.connect(*args, **kwargs)
                try:
                    self.assertEqual(connection.connectstring, expected)
                    connection.cursor().execute("CREATE TABLE IF NOT EXISTS t(a)")
                finally:
                    connection.close()
                self.assertTrue(os.path.exists(self.path))

    def test_skipped_generic_keys(self):
        connection = self.connect("DSN=;USER=;Port=;Password=")
        self.assertTrue(repr(connection).endswith("connected=True>"))

    def test_keyword_value_cannot_add_keys(self):
        # The whole value is the file name: neither Direct nor Client Library is applied.
        name = os.path.join(self.folder, "x.db;Direct=False;Client Library=evil.so")
        connection = sqlite.connect(Database=name, ForceCreateDatabase=True)
        connection.cursor().execute("CREATE TABLE t(a)")
        connection.close()
        self.assertEqual(os.listdir(self.folder), ["x.db;Direct=False;Client Library=evil.so"])

    def test_python_keys(self):
        for extra, autocommit, pool_id in [
            ("", True, 0),
            ("Autocommit=False", False, 0),
            ("PoolId=7", True, 7),
            ("pool_id=7;DisablePooling=True", True, 7),
            ("disable_pooling=True;TimeKind=UTC", True, 0),
        ]:
            with self.subTest(extra=extra):
                connection = self.connect(extra)
                self.assertIs(connection.autocommit, autocommit)
                self.assertIs(connection.pooled, False)
                self.assertEqual(connection.pool_id, pool_id)
                connection.close()

    def test_options_reach_the_open(self):
        connection = self.connect("Journal Mode=WAL")
        connection.close()
        self.assertEqual(self.read("PRAGMA journal_mode"), [("wal",)])

    def test_closed_connection(self):
        connection = self.connect()
        self.assertIsInstance(connection.id, int)
        self.assertTrue(repr(connection).endswith("connected=True>"))
        connection.close()
        self.assertTrue(repr(connection).endswith("connected=False>"))
        for call in [connection.commit, connection.rollback, connection.cursor, connection.close]:
            with self.subTest(call=call.__name__):
                with self.assertRaises(sqlite.InterfaceError) as caught:
                    call()
                self.assertEqual(str(caught.exception), "connection is closed")
        self.assertIsNone(connection.id)
        self.assertIsNone(connection.pooled)
        self.assertIsNone(connection.pool_id)
        self.assertIsNone(connection.autocommit)
        self.assertIs(connection.ProgrammingError, sqlite.ProgrammingError)

    def test_key_is_masked(self):
        text = "Database=%s;Force Create Database=True;Encryption Key=TopSecret42" % self.path
        try:
            connection = sqlite.connect(text)
        except sqlite.Error as e:
            self.assertNotIn("TopSecret42", str(e))
        else:
            self.assertEqual(connection.connectstring,
                             text.replace("TopSecret42", "***"))
            self.assertNotIn("TopSecret42", repr(connection))
            connection.close()
            self.assertNotIn("TopSecret42", repr(connection))

    def test_uri_key_is_masked(self):
        text = ("Database=file:%s?cache=private&key=UriSecret42;Encryption Algorithm=AES256;"
                "Force Create Database=True" % self.path)
        connection = sqlite.connect(text)
        try:
            self.assertEqual(connection.connectstring, text.replace("UriSecret42", "***"))
            self.assertNotIn("UriSecret42", repr(connection))
        finally:
            connection.close()
        self.assertNotIn("UriSecret42", repr(connection))

    def test_autocommit_setter(self):
        connection = self.connect()
        for value in [1, None, "True"]:
            with self.subTest(value=value):
                with self.assertRaises(sqlite.ProgrammingError) as caught:
                    connection.autocommit = value
                self.assertEqual(str(caught.exception), "invalid param type")


class TransactionTest(DbTestCase):
    def test_autocommit_on_commits_each_statement(self):
        connection = self.connect()
        self.table(connection)
        connection.cursor().execute("INSERT INTO t VALUES (1, 2)")
        self.assertEqual(self.read("SELECT a FROM t"), [(1,)])

    def test_autocommit_off(self):
        connection = self.connect("Autocommit=False")
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE t(a, b)")
        connection.commit()
        insert = "INSERT INTO t VALUES (:a, 0)"
        cursor.execute(insert, [1])
        cursor.execute(insert, [2])
        connection.rollback()
        self.assertEqual(self.read("SELECT count(*) FROM t"), [(0,)])
        cursor.execute(insert, [3])
        connection.commit()
        self.assertEqual(self.read("SELECT a FROM t"), [(3,)])
        # The same text again after commit() runs inside a new transaction.
        cursor.execute(insert, [4])
        connection.rollback()
        self.assertEqual(self.read("SELECT a FROM t"), [(3,)])
        cursor.execute(insert, [5])
        connection.close()
        self.assertEqual(self.read("SELECT a FROM t"), [(3,)])

    def test_switching_autocommit_on_commits(self):
        connection = self.connect("Autocommit=False")
        self.table(connection)
        connection.commit()
        connection.cursor().execute("INSERT INTO t VALUES (1, 1)")
        self.assertEqual(self.read("SELECT count(*) FROM t"), [(0,)])
        connection.autocommit = True
        self.assertEqual(self.read("SELECT count(*) FROM t"), [(1,)])

    def test_failing_statement_rolls_back_its_implicit_transaction(self):
        connection = self.connect("Autocommit=False")
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE k(a PRIMARY KEY)")
        connection.commit()
        cursor.execute("INSERT INTO k VALUES (1)")
        connection.commit()
        with self.assertRaises(sqlite.OperationalError):
            cursor.execute("INSERT INTO k VALUES (1)")
        connection.commit()
        self.assertEqual(self.read("SELECT a FROM k"), [(1,)])

    def test_dropped_connection_releases_its_locks(self):
        # Not self.connect(): its clean-up would keep the object alive.
        connection = sqlite.connect(
            "Database=%s;Force Create Database=True;Autocommit=False" % self.path)
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE t(a)")
        connection.commit()
        cursor.execute("INSERT INTO t VALUES (1)")
        self.assertRaises(sqlite3.OperationalError, self.write_from_stdlib)
        del cursor, connection
        gc.collect()
        self.write_from_stdlib()
        self.assertEqual(self.read("SELECT a FROM t"), [(2,)])

    def write_from_stdlib(self):
        self.stdlib("db.execute('INSERT INTO t VALUES (2)')\ndb.commit()")


class CursorTest(DbTestCase):
    def setUp(self):
        super().setUp()
        self.connection = self.connect()
        self.table(self.connection)
        self.cursor = self.connection.cursor()

    def test_execute_errors(self):
        for args, error, text in [
            ((), sqlite.ProgrammingError, "no query specified"),
            ((b"SELECT 1",), sqlite.ProgrammingError, "invalid query specified"),
            (("   \n\t",), sqlite.ProgrammingError, "invalid query specified"),
            ((5,), sqlite.ProgrammingError, "invalid query specified"),
            (("SELEC nonsense",), sqlite.OperationalError, "syntax error"),
            (("INSERT INTO t VALUES (:a, :b)",), sqlite.ProgrammingError,
             "incorrect number of parameter values"),
            (("INSERT INTO t VALUES (:a, :b)", (1,)), sqlite.OperationalError,
             "incorrect number of parameter values"),
            (("INSERT INTO t VALUES (:a, :b)", {"a": 1, "c": 2}), sqlite.OperationalError,
             "parameter `c` not found"),
            (("INSERT INTO t VALUES (:a, 1)", 2 ** 63), sqlite.DataError, "value out of range"),
            (("INSERT INTO t VALUES (:a, 1)", -2 ** 63 - 1), sqlite.DataError,
             "value out of range"),
            (("INSERT INTO t VALUES (:a, 1)", [object()]), sqlite.ProgrammingError,
             "unsupported value type"),
            (("SELECT 1", None), sqlite.OperationalError, "incorrect number of parameter values"),
        ]:
            with self.subTest(args=args):
                with self.assertRaises(error) as caught:
                    self.cursor.execute(*args)
                self.assertIn(text, str(caught.exception))
        self.assertEqual(self.read("SELECT count(*) FROM t"), [(0,)])

    def test_executemany_errors(self):
        for args, error, text in [
            (("   ", []), sqlite.ProgrammingError, "cannot execute a cursor with an empty query"),
            ((None, []), sqlite.ProgrammingError, "cannot execute a cursor with an empty query"),
            (("SELECT 1",), TypeError, ""),
        ]:
            with self.subTest(args=args):
                with self.assertRaises(error) as caught:
                    self.cursor.executemany(*args)
                self.assertIn(text, str(caught.exception))

    def test_parameter_forms(self):
        insert = "INSERT INTO t VALUES (:a, :b)"
        self.assertIs(self.cursor.execute(insert, 1, 2), self.cursor)
        self.cursor.execute(insert, (3, 4))
        self.cursor.execute(insert, [5, 6])
        self.cursor.execute(insert, {"B": 8, "A": 7})
        self.cursor.execute(insert, iter([9, 10]))
        self.cursor.execute("INSERT INTO t VALUES (:a, 'scalar')", 11)
        self.cursor.execute("INSERT INTO t VALUES (?, ?)", (12, None))
        self.assertEqual(self.read("SELECT a, b FROM t ORDER BY rowid"),
                         [(1, 2), (3, 4), (5, 6), (7, 8), (9, 10), (11, "scalar"), (12, None)])

    def test_values_bind_by_their_types(self):
        import datetime
        blob = bytes(range(256)) * 4000
        rows = [
            (1, "integer"), (-2 ** 63, "integer"), (2 ** 63 - 1, "integer"), (1.5, "real"),
            ("text\0with nul", "text"), ("\u00e9\u4e2d", "text"), (blob, "blob"),
            (b"", "blob"), (sqlite.Binary(b"\x00\x01"), "blob"), (None, "null"),
            (True, "integer"),
        ]
        for value, kind in rows:
            self.cursor.execute("INSERT INTO t VALUES (:a, typeof(:a))", [value])
        got = self.read("SELECT a, typeof(a) FROM t ORDER BY rowid")
        expected = [(bytes(v) if isinstance(v, sqlite.binary) else v, k) for v, k in rows]
        expected[-1] = (1, "integer")
        self.assertEqual(got, expected)
        self.cursor.execute("DELETE FROM t")
        self.cursor.execute("INSERT INTO t VALUES (?, ?)",
                            (datetime.date(2024, 2, 29),
                             datetime.datetime(2024, 2, 29, 13, 14, 15, 123456)))
        self.assertEqual(self.read("SELECT a, b FROM t"),
                         [("2024-02-29", "2024-02-29 13:14:15.123456")])

    def test_rowcount_and_lastrowid(self):
        cursor = self.cursor
        self.assertEqual(cursor.rowcount, -1)
        self.assertIsNone(cursor.lastrowid)
        cursor.execute("INSERT INTO t(rowid, a) VALUES (?, 1)", 2 ** 40)
        self.assertEqual((cursor.rowcount, cursor.lastrowid), (1, 2 ** 40))
        cursor.execute("INSERT INTO t(a) VALUES (2); INSERT INTO t(a) VALUES (3)")
        self.assertEqual(cursor.rowcount, 2)
        self.assertEqual(cursor.lastrowid, 2 ** 40 + 2)
        cursor.execute("UPDATE t SET b = 0 WHERE a > 1")
        self.assertEqual(cursor.rowcount, 2)
        cursor.execute("DELETE FROM t WHERE a = 3")
        self.assertEqual(cursor.rowcount, 1)
        cursor.execute("CREATE TABLE u(x)")
        self.assertEqual(cursor.rowcount, -1)
        cursor.close()
        self.assertEqual(cursor.rowcount, -1)
        self.assertIsNone(cursor.lastrowid)

    def test_state_and_close(self):
        cursor = self.connection.cursor()
        self.assertIn("cursor state: NEW>", repr(cursor))
        cursor.execute("INSERT INTO t VALUES (1, 1)")
        self.assertIn("cursor state: EXECUTED>", repr(cursor))
        self.assertIs(cursor.connection, self.connection)
        self.assertEqual(cursor.arraysize, 1)
        self.assertIsNone(cursor.description)
        self.assertIsNone(cursor.setoutputsize(10))
        self.assertIsNone(cursor.close())
        self.assertIn("cursor state: CLOSED>", repr(cursor))
        for call, args in [(cursor.close, ()), (cursor.execute, ("SELECT 1",)),
                           (cursor.executemany, ("SELECT 1", [])), (cursor.setinputsizes, (1,)),
                           (cursor.setoutputsize, (1,)), (cursor.cleartypecast, ()),
                           (cursor.addtypecast, (1,)), (cursor.callproc, ("p",))]:
            with self.subTest(call=call.__name__):
                with self.assertRaises(sqlite.InterfaceError) as caught:
                    call(*args)
                self.assertEqual(str(caught.exception), "the cursor already closed")

    def test_connection_close_closes_its_cursors(self):
        cursors = [self.connection.cursor() for _ in range(3)]
        self.connection.close()
        for cursor in cursors:
            self.assertIn("CLOSED", repr(cursor))
            self.assertRaises(sqlite.InterfaceError, cursor.execute, "SELECT 1")

    def test_named_cursor_runs_once(self):
        cursor = self.connection.cursor("c1")
        cursor.execute("INSERT INTO t VALUES (1, 1)")
        with self.assertRaises(sqlite.ProgrammingError) as caught:
            cursor.execute("INSERT INTO t VALUES (1, 1)")
        self.assertEqual(str(caught.exception), "named cursor can not be executed more than once")

    def test_callproc(self):
        with self.assertRaises(sqlite.OperationalError) as caught:
            self.cursor.callproc("p")
        self.assertEqual(str(caught.exception), "SQLite does not support stored procedures")
        self.assertIn("NEW", repr(self.cursor))
        for args, text in [((), "no procedure specified"), ((5,), "invalid procedure specified")]:
            with self.assertRaises(sqlite.ProgrammingError) as caught:
                self.cursor.callproc(*args)
            self.assertEqual(str(caught.exception), text)

    def test_input_sizes(self):
        self.cursor.setinputsizes(10, 20)
        with self.assertRaises(sqlite.OperationalError) as caught:
            self.cursor.execute("INSERT INTO t VALUES (:a, 0)", [1])
        self.assertEqual(str(caught.exception), "incorrect number of inputsizes, expected 1")
        self.cursor.setinputsizes("x")
        with self.assertRaises(sqlite.OperationalError) as caught:
            self.cursor.execute("INSERT INTO t VALUES (:a, 0)", [1])
        self.assertIn("invalid inputsize", str(caught.exception))
        self.cursor.setinputsizes((None,))
        self.cursor.execute("INSERT INTO t VALUES (:a, 0)", [1])
        self.cursor.setinputsizes()
        self.cursor.execute("INSERT INTO t VALUES (:a, :b)", [2, 3])
        self.assertEqual(self.read("SELECT a FROM t ORDER BY rowid"), [(1,), (2,)])


class ExecuteManyTest(DbTestCase):
    def setUp(self):
        super().setUp()
        self.connection = self.connect()
        self.table(self.connection, "CREATE TABLE t(a, b); CREATE TABLE k(a PRIMARY KEY)")
        self.cursor = self.connection.cursor()

    def test_empty_runs_nothing(self):
        self.cursor.executemany("INSERT INTO t VALUES (:a, :b)", [])
        self.assertEqual(self.cursor.rowcount, 0)
        self.assertEqual(self.read("SELECT count(*) FROM t"), [(0,)])

    def test_rows_of_mixed_kinds_keep_their_types(self):
        rows = [(1, None), ("s", 2.5), (None, b"\x00b"), (2 ** 62, "12345678901234567890")]
        self.cursor.executemany("INSERT INTO t VALUES (?, ?)", rows)
        self.assertEqual(self.cursor.rowcount, 4)
        self.assertEqual(self.read("SELECT a, b FROM t ORDER BY rowid"), rows)

    def test_many_rows(self):
        rows = [(i, "v%d" % i) for i in range(100000)]
        self.cursor.executemany("INSERT INTO t VALUES (:a, :b)", rows)
        self.assertEqual(self.cursor.rowcount, 100000)
        self.assertEqual(self.read("SELECT count(*), sum(a), max(b) FROM t"),
                         [(100000, sum(range(100000)), "v99999")])

    def test_failing_row_leaves_nothing(self):
        for rows in [[(1,), (2,), (2,), (3,)], [(1,), ("x",), (1,), (4,)]]:
            for extra in ["", "Autocommit=False"]:
                with self.subTest(rows=rows, extra=extra):
                    connection = self.connect(extra)
                    with self.assertRaises(sqlite.OperationalError):
                        connection.cursor().executemany("INSERT INTO k VALUES (?)", rows)
                    connection.commit()
                    self.assertEqual(self.read("SELECT count(*) FROM k"), [(0,)])
                    connection.close()

    def test_inside_a_transaction_only_the_failed_rows_go(self):
        connection = self.connect("Autocommit=False")
        cursor = connection.cursor()
        cursor.execute("INSERT INTO k VALUES (100)")
        for rows in [[(1,), (100,)], [(1,), ("x",), (100,)]]:
            with self.assertRaises(sqlite.OperationalError):
                cursor.executemany("INSERT INTO k VALUES (?)", rows)
        connection.commit()
        self.assertEqual(self.read("SELECT a FROM k"), [(100,)])


class PoolObjectsTest(unittest.TestCase):
    def test_defaults_and_views(self):
        pool = sqlite.connection_pool
        self.assertIs(pool.enabled, False)
        self.assertEqual((pool.id, pool.min_size, pool.max_size, pool.lifetime, pool.validate),
                         (0, 0, 100, 0, False))
        view = pool[5]
        self.assertEqual((view.id, view.max_size), (5, 100))
        self.assertIsNot(pool[5], view)
        self.assertTrue(repr(view).endswith("; size = 0, max_connections = 100, lifetime = 0>"))
        self.assertTrue(repr(pool).endswith(
            "enabled=False, size = 0, max_connections = 100, lifetime = 0, validate = False>"))

    def test_settings_are_shared_and_checked(self):
        view = sqlite.connection_pool[3]
        view.max_size = 10
        self.assertEqual(sqlite.connection_pool[3].max_size, 10)
        sqlite.connection_pool[0].lifetime = 5
        try:
            self.assertEqual(sqlite.connection_pool.lifetime, 5)
        finally:
            sqlite.connection_pool.lifetime = 0
        for name, value, error, text in [
            ("min_size", -1, sqlite.OperationalError, "Invalid pool size"),
            ("max_size", -1, sqlite.OperationalError, "Invalid value"),
            ("lifetime", -1, sqlite.OperationalError, "Invalid connection lifetime"),
            ("min_size", "1", sqlite.ProgrammingError, "invalid param type"),
            ("validate", 1, sqlite.ProgrammingError, "invalid param type"),
        ]:
            with self.subTest(name=name, value=value):
                before = getattr(view, name)
                with self.assertRaises(error) as caught:
                    setattr(view, name, value)
                self.assertEqual(str(caught.exception), text)
                self.assertEqual(getattr(view, name), before)
        with self.assertRaises(sqlite.ProgrammingError):
            sqlite.connection_pool.enabled = 1
        with self.assertRaises(AttributeError):
            view.id = 4

    def test_min_size_above_max_size_is_refused(self):
        view = sqlite.connection_pool[8]
        view.max_size = 10
        for name, value in [("min_size", 11), ("max_size", 4)]:
            with self.subTest(name=name):
                view.min_size = 5
                with self.assertRaises(sqlite.OperationalError) as caught:
                    setattr(view, name, value)
                self.assertEqual(str(caught.exception), "min_size %d cannot be above max_size %d"
                                 % ((11, 10) if name == "min_size" else (5, 4)))
                self.assertEqual((view.min_size, view.max_size), (5, 10))
        view.min_size = 10  # equal sizes are a fixed size
        view.min_size = 0

    def test_iteration_ends_with_the_pools_that_have_settings(self):
        sqlite.connection_pool[12].lifetime = 0
        # Bounded, so that an iteration that never ends fails instead of filling the memory.
        ids = [view.id for view in itertools.islice(sqlite.connection_pool, 10000)]
        self.assertLess(len(ids), 10000)
        self.assertEqual(ids, sorted(set(ids)))
        self.assertIn(0, ids)
        self.assertIn(12, ids)
        for index in [-1, -2 ** 31, 2 ** 31]:
            with self.subTest(index=index):
                with self.assertRaises(IndexError):
                    sqlite.connection_pool[index]
        self.assertEqual(sqlite.connection_pool[2 ** 31 - 1].id, 2 ** 31 - 1)

    def test_hand_out_return_and_validation(self):
        # The engine's total_changes() cannot be set back: it tells a reused connection.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        code = textwrap.dedent("""
            import os, sys, time
            import sqlite
            path = os.path.join(sys.argv[1] if len(sys.argv) > 1 else %r, "p.db")
            text = "Database=%%s;Force Create Database=True" %% path
            def changes(c):
                cur = c.cursor()
                cur.execute("SELECT total_changes()")
                return cur.fetchone()[0]
            def use(c):
                c.cursor().execute("INSERT INTO t VALUES (1)")
            sqlite.connection_pool.enabled = True
            c = sqlite.connect(text)
            assert c.pooled is False
            c.cursor().execute("CREATE TABLE t(a)")
            use(c)
            c.close()
            c = sqlite.connect(text)
            assert c.pooled is True and changes(c) == 1, "not reused"
            c.close()
            c = sqlite.connect(text + ";DisablePooling=True")
            assert c.pooled is False and changes(c) == 0, "pooled though disabled"
            c.close()
            c = sqlite.connect(text + ";PoolId=3")
            assert c.pooled is False and c.pool_id == 3
            c.close()
            # An idle connection older than its lifetime is dropped by the validation pass.
            sqlite.connection_pool.lifetime = 500
            c = sqlite.connect(text)
            use(c)
            c.close()
            c = sqlite.connect(text)
            assert c.pooled is True and changes(c) == 1, "not reused under a lifetime"
            c.close()
            time.sleep(1.5)
            c = sqlite.connect(text)
            assert c.pooled is False and changes(c) == 0, "aged connection handed out"
            c.close()
            print("ok")
        """ % folder)
        status, out, err = run_python(code, env={"SQLITE_POOL_VALIDATE_PERIOD_MS": "300"})
        self.assertEqual((status, out.strip()), (0, "ok"), err)


class PooledReuseTest(unittest.TestCase):
    """A pooled connection handed out again is one that the caller's own text opens, in the
    state of a fresh one. Each case runs with pooling on in a process of its own."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "p.db")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def run_pooled(self, body, env=None):
        code = textwrap.dedent("""
            import os, sqlite
            path = %r
            folder = os.path.dirname(path)
            text = "Database=%%s;Force Create Database=True" %% path
            def query(c, sql):
                cur = c.cursor()
                cur.execute(sql)
                return cur.fetchall() if cur.description else None
            def error_of(call):
                try:
                    call()
                except sqlite.Error as e:
                    return str(e)
                return None
        """ % self.path) + textwrap.dedent(body) + "\nprint('ok')\n"
        status, out, err = run_python(code, env=env)
        self.assertEqual((status, out.strip()), (0, "ok"), err)

    def test_threads_share_the_pool_while_it_validates(self):
        # The validation pass runs every few milliseconds over the idle connections, while the
        # threads take, use, reset and return theirs (readers only: a connect does not wait for
        # a writer).
        self.run_pooled("""
            import threading
            sqlite.connection_pool.enabled = True
            c = sqlite.connect(text)
            query(c, "CREATE TABLE t(n)")
            query(c, "INSERT INTO t VALUES (1)")
            c.close()
            errors = []
            def work():
                try:
                    for i in range(200):
                        c = sqlite.connect(text)
                        assert query(c, "PRAGMA foreign_keys") == [(1,)], "not reset"
                        assert query(c, "SELECT n FROM t") == [(1,)]
                        if i % 2:
                            query(c, "PRAGMA foreign_keys = OFF")
                        c.close()
                except Exception as e:
                    errors.append(repr(e))
            threads = [threading.Thread(target=work) for n in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            assert not errors, errors
        """, env={"SQLITE_POOL_VALIDATE_PERIOD_MS": "2"})

    def test_idle_connections_end_with_the_exit_hook(self):
        # A function registered before the import runs after the module's exit hook: by then
        # the idle pooled connection is closed, so its write-ahead log is checkpointed and gone.
        status, out, err = run_python("""
            import atexit, os
            path = %r
            atexit.register(lambda: print("wal" if os.path.exists(path + "-wal") else "closed"))
            import sqlite
            sqlite.connection_pool.enabled = True
            c = sqlite.connect("Database=%%s;Force Create Database=True" %% path)
            cur = c.cursor()
            cur.execute("PRAGMA journal_mode=WAL")
            cur.execute("CREATE TABLE t(a)")
            c.close()
            print("idle" if os.path.exists(path + "-wal") else "not pooled")
        """ % self.path)
        self.assertEqual((status, out.split(), err), (0, ["idle", "closed"], ""))

    def test_a_re_keyed_connection_never_serves_the_old_key(self):
        self.run_pooled("""
            keyed = text + ";Encryption Algorithm=AES256;Encryption Key="
            def rekeyed(pooling):
                sqlite.connection_pool.enabled = pooling
                if os.path.exists(path):
                    os.remove(path)
                c = sqlite.connect(keyed + "old")
                query(c, "CREATE TABLE t(x)")
                query(c, "INSERT INTO t VALUES ('row')")
                query(c, "PRAGMA rekey = 'new'")
                c.close()
                return error_of(lambda: sqlite.connect(keyed + "old").close())
            refusal = rekeyed(False)
            assert refusal == "file is not a database", refusal
            assert rekeyed(True) == refusal
            c = sqlite.connect(keyed + "new")
            assert query(c, "SELECT x FROM t") == [("row",)]
            c.close()
            # The new text's connection is pooled in its own right.
            c = sqlite.connect(keyed + "new")
            assert c.pooled is True and query(c, "SELECT x FROM t") == [("row",)]
            c.close()
        """)

    def test_a_reused_connection_is_in_the_state_of_a_fresh_one(self):
        self.run_pooled("""
            import sqlite3
            keyed_path = os.path.join(folder, "other.db")
            k = sqlite.connect("Database=%s;Force Create Database=True;"
                               "Encryption Algorithm=AES256;Encryption Key=k2" % keyed_path,
                               DisablePooling=True)
            query(k, "CREATE TABLE secret(x)")
            query(k, "INSERT INTO secret VALUES ('hidden')")
            k.close()
            pragmas = ["foreign_keys", "recursive_triggers", "query_only", "cache_size",
                       "synchronous", "journal_mode", "temp_store", "busy_timeout"]
            def state(c):
                return ([query(c, "PRAGMA " + p) for p in pragmas],
                        [row[1] for row in query(c, "PRAGMA database_list")],
                        query(c, "SELECT name FROM temp.sqlite_master"),
                        query(c, "SELECT last_insert_rowid()"))
            # ATTACH ... KEY takes the main database's algorithm.
            text += ";Encryption Algorithm=AES256;Encryption Key=m"
            sqlite.connection_pool.enabled = True
            c = sqlite.connect(text)
            query(c, "CREATE TABLE t(x)")
            fresh = state(c)
            query(c, "INSERT INTO t VALUES (1)")
            query(c, "ATTACH '%s' AS other KEY 'k2'" % keyed_path)
            assert query(c, "SELECT x FROM other.secret") == [("hidden",)]
            query(c, "CREATE TEMP TABLE scratch(x)")
            for p, v in [("foreign_keys", "OFF"), ("recursive_triggers", "ON"),
                         ("cache_size", "77"), ("synchronous", "OFF"),
                         ("journal_mode", "MEMORY"), ("temp_store", "MEMORY"),
                         ("busy_timeout", "5"), ("query_only", "ON")]:
                query(c, "PRAGMA %s = %s" % (p, v))
            assert state(c) != fresh
            c.close()
            c = sqlite.connect(text)
            assert c.pooled is True
            reused = state(c)
            assert reused == fresh, (reused, fresh)
            assert "no such table" in error_of(lambda: query(c, "SELECT x FROM other.secret"))
            query(c, "INSERT INTO t VALUES (2)")  # writable again
            c.close()
            # The same as a connection that was never pooled.
            c = sqlite.connect(text, DisablePooling=True)
            assert state(c)[0] == fresh[0]
            c.close()
        """)

    def test_a_connection_whose_file_is_gone_is_not_handed_out(self):
        self.run_pooled("""
            import sqlite3
            sqlite.connection_pool.enabled = True
            c = sqlite.connect(text)
            query(c, "CREATE TABLE old(x)")
            c.close()
            os.remove(path)
            c = sqlite.connect(text)
            assert c.pooled is False
            query(c, "CREATE TABLE t(x)")
            query(c, "INSERT INTO t VALUES ('new file')")
            c.close()
            db = sqlite3.connect(path)
            assert db.execute("SELECT x FROM t").fetchall() == [("new file",)]
            db.close()
            # Replaced by another database while the connection is idle.
            other = os.path.join(folder, "other.db")
            db = sqlite3.connect(other)
            db.execute("CREATE TABLE replacement(x)")
            db.close()
            os.replace(other, path)
            c = sqlite.connect(text)
            assert c.pooled is False
            assert query(c, "SELECT name FROM sqlite_master") == [("replacement",)]
            c.close()
        """)
        db = sqlite3.connect(self.path)
        self.addCleanup(db.close)
        self.assertEqual(db.execute("SELECT name FROM sqlite_master").fetchall(),
                         [("replacement",)])


if __name__ == "__main__":
    unittest.main()
