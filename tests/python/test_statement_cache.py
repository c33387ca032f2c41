"""The same query run again: other values, two cursors at once, schema changes in between, a
failure in between, and a connection closed with statements kept."""

import datetime
import os
import shutil
import sqlite3
import tempfile
import unittest

import sqlite


class StatementCache(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "t.db")
        self.addCleanup(shutil.rmtree, self.folder, True)
        peer = sqlite3.connect(self.path)
        peer.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)")
        peer.executemany("INSERT INTO t VALUES(?, ?)", [(i, "n%d" % i) for i in range(1, 21)])
        peer.commit()
        peer.close()
        self.db = sqlite.connect("Database=%s" % self.path)
        self.addCleanup(self.close_quietly)

    def close_quietly(self):
        try:
            self.db.close()
        except sqlite.InterfaceError:
            pass

    def test_values_and_two_cursors(self):
        sql = "SELECT id, name FROM t WHERE id = ?"
        cur = self.db.cursor()
        for key in [3, 20, 99, 1, 3]:
            cur.execute(sql, (key,))
            self.assertEqual(cur.fetchall(), [(key, "n%d" % key)] if key <= 20 else [])
        a, b = self.db.cursor(), self.db.cursor()
        a.execute("SELECT id FROM t WHERE id > ? ORDER BY id", (15,))
        b.execute("SELECT id FROM t WHERE id > ? ORDER BY id", (18,))
        self.assertEqual(a.fetchone(), (16,))
        self.assertEqual(b.fetchall(), [(19,), (20,)])
        self.assertEqual(a.fetchall(), [(17,), (18,), (19,), (20,)])
        # Results of other sizes than the run before (the first block is sized by it).
        for limit in [1, 20, 0, 3, 20, 2, 1, 7]:
            cur.execute("SELECT id, name FROM t WHERE id <= ? ORDER BY id", (limit,))
            self.assertEqual(cur.rowcount, limit)
            self.assertEqual(cur.fetchall(), [(i, "n%d" % i) for i in range(1, limit + 1)])
        # An expression column takes its type from each run's values.
        for value in [1, "x", 2.5, None, b"\x00"]:
            cur.execute("SELECT ?", (value,))
            self.assertEqual(cur.fetchall(), [(value,)])

    def test_schema_changes_give_the_new_shape(self):
        cur = self.db.cursor()
        sql = "SELECT * FROM t WHERE id = ?"
        cur.execute(sql, (1,))
        self.assertEqual(cur.fetchall(), [(1, "n1")])
        cur.execute("ALTER TABLE t ADD COLUMN extra INTEGER DEFAULT 7")
        cur.execute(sql, (1,))
        self.assertEqual([d[0] for d in cur.description], ["id", "name", "extra"])
        self.assertEqual(cur.fetchall(), [(1, "n1", 7)])
        cur.execute("DROP TABLE t")
        cur.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name REAL)")
        cur.execute("INSERT INTO t VALUES(1, 2.5)")
        cur.execute(sql, (1,))
        self.assertEqual(len(cur.description), 2)
        self.assertEqual(cur.fetchall(), [(1, 2.5)])

        other = os.path.join(self.folder, "other.db")
        sqlite3.connect(other).close()
        cur.execute("ATTACH '%s' AS other" % other)
        cur.execute("CREATE TABLE other.u(a)")
        cur.execute("INSERT INTO other.u VALUES(5)")
        cur.execute("SELECT a FROM other.u WHERE a = ?", (5,))
        self.assertEqual(cur.fetchall(), [(5,)])
        self.db.commit()
        cur.execute("DETACH other")
        with self.assertRaises(sqlite.Error):
            cur.execute("SELECT a FROM other.u WHERE a = ?", (5,))

    def fresh_description(self, sql, params, casts=()):
        cur = self.db.cursor()
        for cast in casts:
            cur.addtypecast(*cast)
        cur.execute(sql, params)
        described = self.described(cur)
        cur.close()
        return described

    @staticmethod
    def described(cur):
        return [tuple(column) for column in cur.description]

    def test_schema_changed_under_a_statement_run_again(self):
        # The same text run again keeps its statement and description: a change of the schema
        # through another cursor, or another connection, must still give the new columns.
        sql = "SELECT * FROM t WHERE id = ?"
        changes = [
            ("this connection", self.db.cursor().execute),
            ("another connection", None),
        ]
        for name, run in changes:
            with self.subTest(changed_by=name):
                peer = None if run else sqlite3.connect(self.path)
                ddl = run or (lambda text: peer.execute(text))
                ddl("DROP TABLE IF EXISTS t")
                ddl("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)")
                ddl("INSERT INTO t VALUES(1, 'n1')")
                if peer:
                    peer.commit()
                else:
                    self.db.commit()
                cur = self.db.cursor()
                for _ in range(2):
                    cur.execute(sql, (1,))
                    self.assertEqual(cur.fetchall(), [(1, "n1")])
                ddl("ALTER TABLE t ADD COLUMN extra INTEGER DEFAULT 7")
                if peer:
                    peer.commit()
                cur.execute(sql, (1,))
                self.assertEqual([d[0] for d in cur.description], ["id", "name", "extra"])
                self.assertEqual(cur.fetchall(), [(1, "n1", 7)])
                ddl("DROP TABLE t")
                ddl("CREATE TABLE t(id INTEGER PRIMARY KEY, a REAL, b VARCHAR(5), c DATE)")
                ddl("INSERT INTO t VALUES(1, 2.5, 'x', '2020-01-02')")
                if peer:
                    peer.commit()
                    peer.close()
                else:
                    self.db.commit()
                cur.execute(sql, (1,))
                self.assertEqual([d[0] for d in cur.description], ["id", "a", "b", "c"])
                self.assertEqual(self.described(cur), self.fresh_description(sql, (1,)))
                self.assertEqual(cur.fetchall(), [(1, 2.5, "x", datetime.date(2020, 1, 2))])
                self.assertEqual(cur.rowcount, 1)

    def test_settings_between_runs_of_one_text(self):
        # Type casts given between two runs of one text apply to the second, as to a new cursor
        # with the same casts.
        cur = self.db.cursor()
        sql = "SELECT id, name FROM t WHERE id = ?"
        cases = [
            ([("id", str)], None, ("3", "n3")),
            ([("id", str)], ("name", bytes), ("3", b"n3")),
            ([], ("name", bytes), (3, b"n3")),
            ([], None, (3, "n3")),
            ([(sqlite.NUMBER, float)], None, (3.0, "n3")),
            ([], None, (3, "n3")),
        ]
        cur.execute(sql, (3,))
        cur.fetchall()
        for cursor_casts, connection_cast, want in cases:
            cur.cleartypecast()
            for cast in cursor_casts:
                cur.addtypecast(*cast)
            self.db.cleartypecast()
            if connection_cast:
                self.db.addtypecast(*connection_cast)
            cur.execute(sql, (3,))
            self.assertEqual(cur.fetchall(), [want])
            self.assertEqual(self.described(cur), self.fresh_description(sql, (3,), cursor_casts))

    def test_widened_field_run_again(self):
        # A value longer than its declared length widens the field; the next run of the text
        # describes the columns as a first run would.
        self.db.cursor().execute("CREATE TABLE w(id INTEGER PRIMARY KEY, v VARCHAR(3), x)")
        self.db.cursor().execute(
            "INSERT INTO w VALUES(1, 'abc', 1), (2, 'abcdefghij', 'text'), (3, 'ab', 2.5)")
        sql = "SELECT v, x FROM w WHERE id = ?"
        cur = self.db.cursor()
        for key, want in [(1, ("abc", 1)), (2, ("abcdefghij", "text")), (1, ("abc", 1)),
                          (3, ("ab", 2.5)), (3, ("ab", 2.5)), (2, ("abcdefghij", "text"))]:
            cur.execute(sql, (key,))
            self.assertEqual(cur.fetchall(), [want])
            self.assertEqual(self.described(cur), self.fresh_description(sql, (key,)), key)

    def test_runs_again_after_a_failure(self):
        cur = self.db.cursor()
        sql = "SELECT abs(? - 9223372036854775807 - 1)"
        for value, expected in [(0, None), (1, 9223372036854775807), (0, None), (2, 9223372036854775806)]:
            if expected is None:
                with self.assertRaises(sqlite.Error):
                    cur.execute(sql, (value,))
            else:
                cur.execute(sql, (value,))
                self.assertEqual(cur.fetchall(), [(expected,)])

    def test_executemany_runs_the_current_statement(self):
        # executemany of one text keeps its statement from call to call, and its batches set
        # and release savepoints from kept statements: a schema changed in between, by this
        # connection or another, or a cast given in between, must still be what runs.
        db = sqlite.connect("Database=%s" % self.path)
        self.addCleanup(db.close)
        db.autocommit = False
        cur, other = db.cursor(), db.cursor()
        insert = "INSERT INTO t VALUES(?, ?)"

        def stored(sql):
            peer = sqlite3.connect(self.path)
            try:
                return peer.execute(sql).fetchall()
            finally:
                peer.close()

        def recreate(run, columns):
            run("DROP TABLE t")
            run("CREATE TABLE t(%s)" % columns)

        cur.executemany(insert, [(21, "a"), (22, "b")])
        # A row the engine refuses undoes its call's rows only, and the next call runs.
        with self.assertRaises(sqlite.Error):
            cur.executemany(insert, [(23, "c"), (23, "dup"), (24, "d")])
        cur.executemany(insert, [(24, "d"), (25, "e")])
        db.commit()
        self.assertEqual(stored("SELECT id, name FROM t WHERE id > 20"),
                         [(21, "a"), (22, "b"), (24, "d"), (25, "e")])

        # This connection: another cursor gives the table three columns, then two in another
        # order.
        recreate(other.execute, "id INTEGER PRIMARY KEY, name TEXT, extra")
        with self.assertRaises(sqlite.Error):
            cur.executemany(insert, [(1, "x"), (2, "y")])
        recreate(other.execute, "name TEXT, id INTEGER")
        cur.executemany(insert, [("x", 1), ("y", 2)])
        db.commit()
        self.assertEqual(stored("SELECT name, id FROM t"), [("x", 1), ("y", 2)])

        # Another connection gives the table two other columns, then a third.
        peer = sqlite3.connect(self.path)
        recreate(peer.execute, "b TEXT, a INTEGER")
        peer.commit()
        cur.executemany(insert, [("p", 1), ("q", 2)])
        db.commit()
        self.assertEqual(stored("SELECT b, a, typeof(a) FROM t"),
                         [("p", 1, "integer"), ("q", 2, "integer")])
        peer.execute("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7")
        peer.commit()
        with self.assertRaises(sqlite.Error):
            cur.executemany(insert, [("r", 3), ("s", 4)])
        db.rollback()

        # A query run for several rows leaves the last row's result, cast as asked at the time,
        # with the columns the table has at the time.
        query = "SELECT * FROM t WHERE a = ?"
        cases = [
            ([], None, [("q", 2, 7)]),
            ([("a", str)], None, [("q", "2", 7)]),
            ([], ("b", bytes), [(b"q", 2, 7)]),
            ([], None, [("q", 2, 7)]),
        ]
        for cursor_casts, connection_cast, want in cases:
            with self.subTest(cursor_casts=cursor_casts, connection_cast=connection_cast):
                cur.cleartypecast()
                for cast in cursor_casts:
                    cur.addtypecast(*cast)
                db.cleartypecast()
                if connection_cast:
                    db.addtypecast(*connection_cast)
                cur.executemany(query, [(1,), (2,)])
                self.assertEqual(cur.fetchall(), want)
        db.commit()
        recreate(peer.execute, "a INTEGER, d TEXT")
        peer.execute("INSERT INTO t VALUES(1, 'one')")
        peer.commit()
        peer.close()
        cur.executemany(query, [(2,), (1,)])
        self.assertEqual([d[0] for d in cur.description], ["a", "d"])
        self.assertEqual(cur.fetchall(), [(1, "one")])

    def test_close_with_kept_statements(self):
        cur = self.db.cursor()
        for i in range(40):
            cur.execute("SELECT id + %d FROM t WHERE id = ?" % i, (1,))
            self.assertEqual(cur.fetchall(), [(1 + i,)])
        other = self.db.cursor()
        other.execute("SELECT name FROM t WHERE id = ?", (2,))
        self.db.close()
        # Every statement was finalized: the file is free for another writer at once.
        peer = sqlite3.connect(self.path, timeout=0)
        peer.execute("DELETE FROM t")
        peer.commit()
        peer.close()
        db = sqlite.connect("Database=%s" % self.path)
        cur = db.cursor()
        cur.execute("SELECT id + 3 FROM t WHERE id = ?", (1,))
        self.assertEqual(cur.fetchall(), [])
        db.close()


if __name__ == "__main__":
    unittest.main()
