"""The same query run again: other values, two cursors at once, schema changes in between, a
failure in between, and a connection closed with statements kept."""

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
