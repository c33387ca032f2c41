"""Re-entrant calls: Python code that the binding runs (a generator of parameters or of rows, an
__index__ reached while a value is read) and that calls the running cursor again, or closes it or
its connection, is refused with ProgrammingError; the running call stays intact and then finishes
or fails cleanly."""

import ast
import os
import shutil
import tempfile
import unittest

from helpers import run_python

RECURSIVE = "Recursive use of cursors not allowed"

# Runs the whole table in a child (these crashed the interpreter) and prints one line per case:
# its name, then what the action raised, what the call raised, and the rows of t and u.
CHILD = r"""
import datetime, gc, sqlite

ACTIONS = {
    "close cursor": lambda con, cur: cur.close(),
    "close connection": lambda con, cur: con.close(),
    "execute same cursor": lambda con, cur: cur.execute("INSERT INTO u VALUES (?)", (9,)),
    "fetch same cursor": lambda con, cur: cur.fetchall(),
    "setinputsizes": lambda con, cur: cur.setinputsizes(10),
    # Would split the statement's own transaction.
    "commit": lambda con, cur: con.commit(),
    "rollback": lambda con, cur: con.rollback(),
}

class Probe:
    def __init__(self, con, cur, action, swallow):
        self.con, self.cur, self.action, self.swallow = con, cur, action, swallow
        self.raised = None
    def fire(self):
        if self.raised is not None:
            return
        try:
            ACTIONS[self.action](self.con, self.cur)
            self.raised = "nothing"
        except Exception as e:
            self.raised = "%%s: %%s" %% (type(e).__name__, e)
            if not self.swallow:
                raise

def index_date(probe):
    # A date whose year the binding reads through __index__ (__int__ on 3.7).
    class Year:
        def __index__(self):
            probe.fire()
            return 2001
        __int__ = __index__
    class D(datetime.date):
        year = property(lambda self: Year())
    return D(2000, 1, 2)

def sources(probe):
    def params():
        yield 1
        probe.fire()
    def rows():
        yield (1,)
        probe.fire()
        yield (2,)
        yield (3,)
    return {
        "generator execute": ("execute", params),
        "generator executemany": ("executemany", rows),
        "__index__ execute": ("execute", lambda: (index_date(probe),)),
        # Mixed kinds: rows one by one, the value read between two executions.
        "__index__ executemany": ("executemany", lambda: [(1,), (index_date(probe),), ("x",)]),
    }

# Whether the binding reads a date through its attributes at all (a faster binding may not):
# without a call back into Python there is nothing to re-enter.
reached = []
class Year:
    def __index__(self):
        reached.append(1)
        return 2001
    __int__ = __index__
class D(datetime.date):
    year = property(lambda self: Year())
probe_con = sqlite.connect("Database=%(folder)s/probe.db;Force Create Database=True")
probe_con.cursor().execute("SELECT ?", (D(2000, 1, 2),))
probe_con.close()
print("index reached", bool(reached), flush=True)

number = 0
for swallow in (True, False):
    for action in ACTIONS:
        for source in ("generator execute", "generator executemany", "__index__ execute",
                       "__index__ executemany"):
            name = "%%s / %%s / %%s" %% (source, action, "swallowed" if swallow else "raised")
            print(name, flush=True)
            number += 1
            con = sqlite.connect("Database=%(folder)s/%%d.db;Force Create Database=True"
                                 %% number)
            cur = con.cursor()
            cur.execute("CREATE TABLE t(a)")
            cur.execute("CREATE TABLE u(a)")
            cur.execute("SELECT 1")  # something for a fetch to read
            probe = Probe(con, cur, action, swallow)
            method, make = sources(probe)[source]
            try:
                getattr(cur, method)("INSERT INTO t VALUES (?)", make())
                call = "nothing"
            except Exception as e:
                call = "%%s: %%s" %% (type(e).__name__, e)
            check = con.cursor()
            check.execute("SELECT count(*) FROM t")
            t = check.fetchall()[0][0]
            check.execute("SELECT count(*) FROM u")
            u = check.fetchall()[0][0]
            cur.execute("SELECT count(*) FROM t")  # the cursor is still usable
            print(repr((probe.raised, call, t, u, cur.fetchall()[0][0])), flush=True)
            con.close()
            del cur, check, probe
            gc.collect()
print("end")
"""

# A finalizer that runs while a fetch builds its rows and reaches the fetching cursor.
FETCH_CHILD = r"""
import gc, sqlite

con = sqlite.connect("Database=%(folder)s/fetch.db;Force Create Database=True")
cur = con.cursor()
cur.execute("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3")
seen = []

class Cycle:
    def __del__(self):
        try:
            cur.fetchone()
            seen.append("ran")
        except Exception as e:
            seen.append("%%s: %%s" %% (type(e).__name__, e))

gc.collect()
gc.disable()
a = Cycle(); b = Cycle(); a.other = b; b.other = a
del a, b
gc.set_threshold(1)
gc.enable()
rows = cur.fetchall()
gc.set_threshold(700)
gc.collect()
print(repr((rows, seen)))
"""


class ReentrancyTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_reentrant_calls_are_refused(self):
        status, out, err = run_python(CHILD % {"folder": self.folder})
        lines = out.splitlines()
        self.assertEqual(status, 0, "crashed in %r\n%s" % (lines[-1:] or "setup", err))
        self.assertEqual(lines[-1], "end")
        index_reached = lines[0] == "index reached True"
        lines = lines[1:]
        refused = "ProgrammingError: " + RECURSIVE
        results = {lines[i]: ast.literal_eval(lines[i + 1]) for i in range(0, len(lines) - 1, 2)}
        self.assertEqual(len(results), 56)
        for name, (raised, call, t, u, after) in results.items():
            source, action, mode = name.split(" / ")
            with self.subTest(name):
                if source.startswith("__index__") and not index_reached:
                    self.skipTest("the binding does not read a date through its attributes")
                self.assertEqual(raised, refused)
                # Nothing reached the other table; the cursor stayed with its statement.
                self.assertEqual(u, 0)
                self.assertEqual(after, t)
                if mode == "swallowed":
                    self.assertEqual(call, "nothing")
                    self.assertEqual(t, 1 if source.endswith(" execute") else 3)
                else:
                    # The refusal ends the call, which leaves no row behind.
                    self.assertEqual(call, refused)
                    self.assertEqual(t, 0)

    def test_finalizer_during_a_fetch_is_refused(self):
        status, out, err = run_python(FETCH_CHILD % {"folder": self.folder})
        self.assertEqual(status, 0, err)
        rows, seen = ast.literal_eval(out.strip())
        self.assertEqual(rows, [(1,), (2,), (3,)])
        self.assertEqual(seen, ["ProgrammingError: " + RECURSIVE] * 2)


if __name__ == "__main__":
    unittest.main()
