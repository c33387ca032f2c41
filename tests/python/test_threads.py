"""Threads: engine work lets other Python threads run, a busy time-out waits for a lock that a
thread of the same process holds, and one connection shared by threads refuses the second
thread's calls cleanly."""

import os
import shutil
import tempfile
import threading
import time
import unittest

import sqlite

from helpers import run_python

# A statement that keeps the engine busy for a good part of a second and returns one row.
LONG_QUERY = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %d) "
              "SELECT count(*) FROM c")


class FolderTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "test.db")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def connect(self):
        connection = sqlite.connect("Database=%s;Force Create Database=True" % self.path)
        self.addCleanup(self.close_quietly, connection)
        return connection

    @staticmethod
    def close_quietly(connection):
        try:
            connection.close()
        except sqlite.Error:
            pass


class EngineWorkReleasesTheLockTest(FolderTestCase):
    def test_ticker_runs_during_a_long_statement(self):
        cursor = self.connect().cursor()
        gaps = []
        stop = threading.Event()

        def tick():
            last = time.monotonic()
            while not stop.is_set():
                time.sleep(0.005)
                now = time.monotonic()
                gaps.append(now - last)
                last = now

        ticker = threading.Thread(target=tick)
        ticker.start()
        try:
            start = time.monotonic()
            cursor.execute(LONG_QUERY % 2000000)
            elapsed = time.monotonic() - start
            self.assertEqual(cursor.fetchall(), [(2000000,)])
        finally:
            stop.set()
            ticker.join()
        self.assertGreater(elapsed, 0.2, "the statement is too short to tell")
        # Held for the whole statement the lock would leave one gap as long as the statement;
        # a loaded machine stretches both.
        self.assertLess(max(gaps), elapsed / 2)

    def test_busy_timeout_waits_for_a_thread_of_this_process(self):
        setup = self.connect()
        setup.cursor().execute("CREATE TABLE t(a)")
        holder = self.connect()
        waiter = self.connect()
        for connection in (holder, waiter):
            connection.cursor().execute("PRAGMA busy_timeout = 5000")
        holder.autocommit = False
        locked = threading.Event()
        results = {}

        def hold():
            cursor = holder.cursor()
            cursor.execute("INSERT INTO t VALUES (1)")  # the write lock, until commit
            locked.set()
            time.sleep(0.1)
            holder.commit()
            results["committed"] = time.monotonic()

        def wait():
            locked.wait(5)
            start = time.monotonic()
            try:
                waiter.cursor().execute("INSERT INTO t VALUES (2)")
                results["inserted"] = time.monotonic()
            except sqlite.Error as e:
                results["error"] = e
            results["start"] = start

        threads = [threading.Thread(target=hold), threading.Thread(target=wait)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(30)
        self.assertNotIn("error", results)
        # It waited for the commit, and not for the whole busy time-out.
        self.assertGreaterEqual(results["inserted"], results["committed"])
        self.assertLess(results["inserted"] - results["start"], 3.0)
        cursor = setup.cursor()
        cursor.execute("SELECT a FROM t ORDER BY a")
        self.assertEqual(cursor.fetchall(), [(1,), (2,)])


# Runs in a child: a fault here must not take the test runner down.
SHARED_CONNECTION = r"""
import gc, sys, threading, time
import sqlite

con = sqlite.connect("Database=%(path)s;Force Create Database=True")
busy = con.cursor()
other = con.cursor()
other.execute("CREATE TABLE t(a)")
other.execute("INSERT INTO t VALUES (1)")
spare = con.cursor()
spare.execute("SELECT a FROM t")  # a prepared statement, finalised while busy runs
started = threading.Event()
done = threading.Event()

def run():
    started.set()
    busy.execute(%(query)r)
    done.set()

worker = threading.Thread(target=run)
worker.start()
started.wait()
deadline = time.monotonic() + 10
while time.monotonic() < deadline:  # until the statement is seen running
    try:
        busy.rowcount
    except sqlite.ProgrammingError:
        break
    time.sleep(0.001)
calls = [
    ("execute", lambda: other.execute("SELECT 1")),
    ("executemany", lambda: other.executemany("INSERT INTO t VALUES (?)", [(1,), (2,)])),
    ("fetchall", lambda: busy.fetchall()),
    ("fetchone other", lambda: other.fetchone()),
    ("rowcount", lambda: busy.rowcount),
    ("lastrowid", lambda: other.lastrowid),
    ("cursor close", lambda: other.close()),
    ("cursor", lambda: con.cursor()),
    ("commit", lambda: con.commit()),
    ("rollback", lambda: con.rollback()),
    ("autocommit", lambda: setattr(con, "autocommit", False)),
    ("close", lambda: con.close()),
]
outcomes = {}
for name, call in calls:
    if done.is_set():
        break
    try:
        call()
        outcomes[name] = "ran"
    except sqlite.ProgrammingError as e:
        outcomes[name] = str(e)
    except Exception as e:
        outcomes[name] = "%%s: %%s" %% (type(e).__name__, e)
finished_early = done.is_set()
del spare  # cannot refuse: waits for the running statement
gc.collect()
worker.join()
print(finished_early)
for name, outcome in sorted(outcomes.items()):
    print("%%s=%%s" %% (name, outcome))
print(busy.fetchall())
other.execute("SELECT count(*) FROM t")
print(other.fetchall())
con.close()
print("closed")
"""

# Several threads on one connection at random; every refusal is clean.
SHARED_CONNECTION_STRESS = r"""
import random, threading
import sqlite

con = sqlite.connect("Database=%(path)s;Force Create Database=True")
con.cursor().execute("CREATE TABLE t(a)")
unexpected = []
refused = [0]

def work(seed):
    rnd = random.Random(seed)
    for _ in range(150):
        try:
            cursor = con.cursor()
            action = rnd.randrange(4)
            if action == 0:
                cursor.execute("INSERT INTO t VALUES (?)", (rnd.randrange(100),))
            elif action == 1:
                cursor.executemany("INSERT INTO t VALUES (?)", [(1,), ("x",), (2.5,)])
            elif action == 2:
                cursor.execute("SELECT a FROM t ORDER BY a")
                cursor.fetchmany(3)
                cursor.fetchall()
            else:
                cursor.execute(%(query)r)
            cursor.close()
        except sqlite.ProgrammingError as e:
            if "in use by another thread" not in str(e):
                unexpected.append(repr(e))
            refused[0] += 1
        except Exception as e:
            unexpected.append(repr(e))

threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
con.close()
print(unexpected)
print(refused[0] > 0)
"""


# A daemon thread keeps running statements while the interpreter shuts down.
DAEMON_AT_EXIT = r"""
import threading, time
import sqlite

con = sqlite.connect("Database=%(path)s;Force Create Database=True")

def run():
    cursor = con.cursor()
    while True:
        cursor.execute(%(query)r)

threading.Thread(target=run, daemon=True).start()
time.sleep(0.1)
print("exiting")
"""


class SharedConnectionTest(FolderTestCase):
    IN_USE = "the connection is in use by another thread"

    def run_child(self, code, query):
        status, out, err = run_python(code % {"path": self.path, "query": query})
        self.assertEqual(status, 0, err)
        return out.splitlines()

    def test_second_thread_is_refused_while_a_statement_runs(self):
        lines = self.run_child(SHARED_CONNECTION, LONG_QUERY % 3000000)
        self.assertEqual(lines[0], "False", "the statement ended before every call was tried")
        outcomes = dict(line.split("=", 1) for line in lines[1:-3])
        expected = ["execute", "executemany", "fetchall", "fetchone other", "rowcount",
                    "lastrowid", "cursor close", "cursor", "commit", "rollback", "autocommit",
                    "close"]
        self.assertEqual(sorted(outcomes), sorted(expected))
        for name in expected:
            self.assertEqual(outcomes[name], self.IN_USE, name)
        # The running call was left intact, and nothing the refused calls asked for ran.
        self.assertEqual(lines[-3:], ["[(3000000,)]", "[(1,)]", "closed"])

    def test_daemon_thread_in_a_statement_at_exit(self):
        # The interpreter ends such a thread when it takes the lock back; that must not abort.
        for _ in range(5):
            self.assertEqual(self.run_child(DAEMON_AT_EXIT, LONG_QUERY % 1000), ["exiting"])

    def test_threads_sharing_a_connection_at_random(self):
        lines = self.run_child(SHARED_CONNECTION_STRESS, LONG_QUERY % 20000)
        self.assertEqual(lines, ["[]", "True"])


if __name__ == "__main__":
    unittest.main()
