"""Plain mistakes a user or a tester makes: objects made without their __init__ (a cursor
subclass that does not call the base's, Type.__new__(Type)), deleting attributes, NUL
characters in names, arguments no method defines, contradictory connection keys. Each gets a
clear error of its own; none crashes the interpreter."""

import os
import shutil
import tempfile
import unittest

import sqlite

from helpers import close_quietly, run_python

# Runs in a fresh interpreter: a crash shows as the child's exit status. Every operation of an
# object that was never initialised answers with the class of the exception it raised, or with
# the value it gave.
UNINITIALISED = r"""
import sqlite

db = sqlite.connect("Database=:memory:")
Cursor = type(db.cursor())
Connection = type(db)
Pool = type(sqlite.connection_pool[0])

class NoBaseInit(Cursor):
    def __init__(self, connection):
        pass

def outcome(call):
    try:
        value = call()
    except Exception as e:
        return type(e).__name__
    return repr(value)

cursors = {"subclass": NoBaseInit(db), "new": Cursor.__new__(Cursor)}
cursor_calls = [
    ("execute", lambda c: c.execute("SELECT 1")),
    ("executemany", lambda c: c.executemany("SELECT 1", [])),
    ("callproc", lambda c: c.callproc("p")),
    ("setinputsizes", lambda c: c.setinputsizes(1)),
    ("setoutputsize", lambda c: c.setoutputsize(1)),
    ("close", lambda c: c.close()),
    ("fetchone", lambda c: c.fetchone()),
    ("fetchmany", lambda c: c.fetchmany()),
    ("fetchall", lambda c: c.fetchall()),
    ("next", lambda c: c.next()),
    ("iter", lambda c: iter(c)),
    ("scroll", lambda c: c.scroll(0)),
    ("addtypecast", lambda c: c.addtypecast(601, str)),
    ("addtypecast by name", lambda c: c.addtypecast("a", int)),
    ("cleartypecast", lambda c: c.cleartypecast()),
    ("rowtype =", lambda c: setattr(c, "rowtype", "dict")),
    ("rowcount", lambda c: c.rowcount),
    ("lastrowid", lambda c: c.lastrowid),
    ("rownumber", lambda c: c.rownumber),
    ("rowtype", lambda c: c.rowtype.__name__),
    ("connection", lambda c: c.connection),
    ("description", lambda c: c.description),
]
for form, cursor in cursors.items():
    for name, call in cursor_calls:
        print(form, name, outcome(lambda: call(cursor)))

connection = Connection.__new__(Connection)
connection_calls = [
    ("close", lambda: connection.close()),
    ("cursor", lambda: connection.cursor()),
    ("commit", lambda: connection.commit()),
    ("rollback", lambda: connection.rollback()),
    ("addtypecast", lambda: connection.addtypecast(601, str)),
    ("cleartypecast", lambda: connection.cleartypecast()),
    ("autocommit =", lambda: setattr(connection, "autocommit", False)),
    ("autocommit", lambda: connection.autocommit),
    ("id", lambda: connection.id),
    ("pooled", lambda: connection.pooled),
    ("pool_id", lambda: connection.pool_id),
    ("connectstring", lambda: connection.connectstring),
    ("cursor type", lambda: Cursor(connection)),
    ("repr", lambda: "<uninitialized>" in repr(connection)),
]
for name, call in connection_calls:
    print("connection", name, outcome(call))

pool = Pool()
for name, value in (("min_size", 1), ("max_size", 1), ("lifetime", 1), ("validate", True)):
    print("pool", name, outcome(lambda: getattr(pool, name)))
    print("pool", name + " =", outcome(lambda: setattr(pool, name, value)))
print("pool repr", outcome(lambda: repr(pool)))

# Types whose __new__ makes a whole object.
description = type(db.cursor().execute("SELECT 1 AS a").description[0])
print("binary", outcome(lambda: bytes(sqlite.binary.__new__(sqlite.binary))))
print("description", outcome(lambda: len(description.__new__(description))))
print("dbtype", outcome(lambda: len(type(sqlite.STRING).__new__(type(sqlite.STRING)))))
print("done")
"""

CURSOR_ANSWERS = {"rowcount": "-1", "lastrowid": "None", "rownumber": "None",
                  "rowtype": "'tuple'", "connection": "None", "description": "None"}
CONNECTION_ANSWERS = {"autocommit": "None", "id": "None", "pooled": "None", "pool_id": "None",
                      "connectstring": "None", "repr": "True"}


class UninitialisedObjectsTest(unittest.TestCase):
    maxDiff = None

    def test_every_operation_refuses_or_answers(self):
        status, out, err = run_python(UNINITIALISED)
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[-1], "done", err)
        seen = {}
        for line in lines[:-1]:
            key, _, value = line.rpartition(" ")
            seen[key] = value
        expected = {}
        for form in ("subclass", "new"):
            for name in ("execute", "executemany", "callproc", "setinputsizes", "setoutputsize",
                         "close", "fetchone", "fetchmany", "fetchall", "next", "iter", "scroll",
                         "addtypecast", "addtypecast by name", "cleartypecast", "rowtype ="):
                expected["%s %s" % (form, name)] = "InterfaceError"
            for name, value in CURSOR_ANSWERS.items():
                expected["%s %s" % (form, name)] = value
        for name in ("close", "cursor", "commit", "rollback", "addtypecast", "cleartypecast",
                     "autocommit =", "cursor type"):
            expected["connection " + name] = "InterfaceError"
        for name, value in CONNECTION_ANSWERS.items():
            expected["connection " + name] = value
        for name in ("min_size", "max_size", "lifetime", "validate"):
            expected["pool " + name] = "InterfaceError"
            expected["pool %s =" % name] = "InterfaceError"
        expected["pool repr"] = "InterfaceError"
        expected.update({"binary": "b''", "description": "7", "dbtype": "0"})
        self.assertEqual(seen, expected)


class PlainMistakesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.db = sqlite.connect("Database=:memory:")
        self.addCleanup(close_quietly, self.db)
        self.cur = self.db.cursor()

    def test_clear_errors(self):
        new_file = os.path.join(self.folder, "new.db")
        Cursor = type(self.cur)
        cases = [
            ("read-only and create",
             lambda: sqlite.connect("Database=%s;Connect Mode=ReadOnly;Force Create Database=True"
                                    % new_file),
             sqlite.OperationalError, "A read-only connection cannot create its database"),
            ("del autocommit", lambda: delattr(self.db, "autocommit"), AttributeError,
             "cannot delete attribute"),
            ("del rowtype", lambda: delattr(self.cur, "rowtype"), AttributeError,
             "cannot delete attribute"),
            ("NUL in rowtype", lambda: setattr(self.cur, "rowtype", "dict\0"), ValueError,
             "embedded null character"),
            ("NUL in a cursor's cast", lambda: self.cur.addtypecast("a\0b", int), ValueError,
             "embedded null character"),
            ("NUL in a connection's cast", lambda: self.db.addtypecast({"a\0": int}), ValueError,
             "embedded null character"),
            ("cursor(1)", lambda: self.db.cursor(1), TypeError, "must be str, bytes or None"),
            ("cursor(name=2.5)", lambda: self.db.cursor(name=2.5), TypeError,
             "must be str, bytes or None"),
            ("cursor type with an int", lambda: Cursor(self.db, 1), TypeError,
             "must be str, bytes or None"),
        ]
        for name, call, kind, message in cases:
            with self.subTest(name):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIn(message, str(caught.exception))
        self.assertFalse(os.path.exists(new_file))
        # Nothing of the refused calls stayed behind.
        self.assertIs(self.db.autocommit, True)
        self.assertIs(self.cur.rowtype, tuple)
        self.assertEqual(self.cur.execute("SELECT 1 AS a").fetchall(), [(1,)])

    def test_a_name_is_a_name(self):
        # A str is the cursor's name, never a row type: a named cursor runs once.
        for name in ("dict", b"n"):
            with self.subTest(name=name):
                cursor = self.db.cursor(name)
                self.assertEqual(cursor.execute("SELECT 1 AS a").fetchall(), [(1,)])
                with self.assertRaises(sqlite.ProgrammingError):
                    cursor.execute("SELECT 1 AS a")
        self.assertEqual(self.db.cursor(None).execute("SELECT 2").fetchall(), [(2,)])


if __name__ == "__main__":
    unittest.main()
