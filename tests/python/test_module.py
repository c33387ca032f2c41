"""The module's surface: attributes, exception classes, doc strings, exports and re-import."""

import os
import shutil
import subprocess
import unittest

import sqlite

from helpers import run_python

EXCEPTIONS = [
    # name, base
    ("Warning", Exception),
    ("Error", Exception),
    ("InterfaceError", "Error"),
    ("DatabaseError", "Error"),
    ("DataError", "DatabaseError"),
    ("OperationalError", "DatabaseError"),
    ("IntegrityError", "DatabaseError"),
    ("InternalError", "DatabaseError"),
    ("ProgrammingError", "DatabaseError"),
    ("NotSupportedError", "DatabaseError"),
]


def doc_lines(text):
    """The lines of a doc string, which uses CRLF line breaks."""
    return text.split("\r\n")


class ModuleAttributesTest(unittest.TestCase):
    def test_dbapi_attributes(self):
        for name, value in [
            ("apilevel", "2.0"),
            ("threadsafety", 2),
            ("paramstyle", "named"),
            ("version", "1.3.0"),
        ]:
            with self.subTest(name=name):
                self.assertEqual(getattr(sqlite, name), value)
                self.assertIs(type(getattr(sqlite, name)), type(value))

    def test_attribute_order(self):
        # The module functions come first; then the attributes in the order they are added.
        names = [n for n in vars(sqlite) if not n.startswith("__")]
        functions = ["connect", "Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks",
                     "TimestampFromTicks", "Binary"]
        exceptions = sorted((e for e, _ in EXCEPTIONS), key=str.upper)
        rest = ["STRING", "BINARY", "NUMBER", "DATETIME", "ROWID", "SPECIFIC", "binary", "NaN",
                "Infinity", "connection_pool", "apilevel", "threadsafety", "paramstyle",
                "version"]
        self.assertEqual(names, functions + exceptions + rest)

    def test_kinds_of_attributes(self):
        self.assertIsInstance(sqlite.binary, type)
        for name in ("NaN", "Infinity", "connection_pool"):
            with self.subTest(name=name):
                self.assertNotIsInstance(getattr(sqlite, name), type)
        # The negative infinity is reached only by negation.
        self.assertFalse(any("neg" in n.lower() for n in dir(sqlite)))
        for name in ("STRING", "BINARY", "NUMBER", "DATETIME", "ROWID", "SPECIFIC"):
            with self.subTest(name=name):
                self.assertIs(type(getattr(sqlite, name)), type(sqlite.STRING))

    def test_type_names(self):
        for obj, module, name in [
            (sqlite.binary, "sqlite", "binary"),
            (type(sqlite.STRING), "sqlite", "dbtype"),
            (type(sqlite.NaN), "sqlite", "NaN"),
            (type(sqlite.Infinity), "sqlite", "Infinity"),
            (type(-sqlite.Infinity), "sqlite", "-Infinity"),
        ]:
            with self.subTest(name=name):
                self.assertEqual(obj.__module__, module)
                self.assertEqual(obj.__name__, name)

    def test_connect_makes_connection_objects(self):
        connection = sqlite.connect("Database=:memory:")
        try:
            self.assertEqual(type(connection).__name__, "connection")
        finally:
            connection.close()


class ExceptionsTest(unittest.TestCase):
    def test_hierarchy(self):
        for name, base in EXCEPTIONS:
            with self.subTest(name=name):
                cls = getattr(sqlite, name)
                expected = getattr(sqlite, base) if isinstance(base, str) else base
                self.assertEqual(cls.__bases__, (expected,))
                self.assertEqual(cls.__name__, name)
                self.assertEqual(cls.__module__, "sqlite")

    def test_warning_is_no_error(self):
        self.assertFalse(issubclass(sqlite.Warning, sqlite.Error))
        self.assertTrue(issubclass(sqlite.DataError, sqlite.Error))

    def test_raised_and_caught(self):
        with self.assertRaises(sqlite.DatabaseError) as caught:
            raise sqlite.OperationalError("failed")
        self.assertEqual(caught.exception.args, ("failed",))


class DocTest(unittest.TestCase):
    def test_module_doc(self):
        lines = doc_lines(sqlite.__doc__)
        self.assertEqual(lines[0], "Quorix Ombrelay for SQLite")
        self.assertEqual(lines[1], "")
        self.assertEqual(lines[2],
                         "Ombrelay for SQLite is a connectivity solution for accessing SQLite")
        self.assertIn("Version: 1.3.0", lines)
        self.assertEqual(lines[-2], "Homepage:")
        self.assertTrue(lines[-1].startswith("    http"))
        self.assertTrue(lines[-1].endswith("python/sqlite"))

    def test_first_lines(self):
        cases = [
            (sqlite.connect, "Creates a new connection to the database."),
            (sqlite.Date, "Creates an object that holds a date value."),
            (sqlite.Time, "Creates an object that holds a time value."),
            (sqlite.Timestamp, "Creates an object that holds a timestamp value."),
            (sqlite.DateFromTicks,
             "Creates an object that holds a date value from the given ticks value"),
            (sqlite.TimeFromTicks,
             "Creates an object that holds a time value from the given ticks value (number"),
            (sqlite.TimestampFromTicks,
             "Creates an object that holds a timestamp value from the given ticks value"),
            (sqlite.Binary, "Creates an object that holds binary data."),
            (sqlite.binary,
             "This type object describes an object that holds binary data. By default, this"),
            (sqlite.binary.value,
             "Description of the `binary.value` member is not available yet."),
            (type(sqlite.STRING), "Type objects are used to establish type correspondence"),
            (type(sqlite.NaN), "Description of the `NaN` type is not available yet."),
            (type(sqlite.Infinity), "Description of the `Infinity` type is not available yet."),
            (type(-sqlite.Infinity),
             "Description of the `NegInfinity` type is not available yet."),
            (type(sqlite.connection_pool),
             "Description of the `connection_pool` class is not available yet."),
            (sqlite.Warning,
             "This exception is raised for important warnings like data truncations while"),
            (sqlite.Error,
             "This exception is the base class of all error exceptions. You can use"),
            (sqlite.InterfaceError,
             "This exception is raised for errors that are related to the database interface"),
            (sqlite.DatabaseError,
             "This exception is raised for errors that are related to the database."),
            (sqlite.DataError,
             "This exception is raised for errors caused by issues with the processed data"),
            (sqlite.OperationalError,
             "This exception is raised for errors that are related to the database operation"),
            (sqlite.IntegrityError,
             "This exception raised when the relational integrity of the database"),
            (sqlite.InternalError,
             "This exception is raised when the database encounters an internal error,"),
            (sqlite.ProgrammingError,
             "This exception is raised for programming errors, for example, table not found"),
            (sqlite.NotSupportedError,
             "This exception is raised when a method or database API isn't supported"),
        ]
        for obj, first in cases:
            with self.subTest(first=first):
                self.assertEqual(doc_lines(obj.__doc__)[0], first)

    def test_layout(self):
        docs = [sqlite.__doc__, sqlite.binary.__doc__, type(sqlite.STRING).__doc__]
        docs += [getattr(sqlite, n).__doc__ for n in
                 ("connect", "Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks",
                  "TimestampFromTicks", "Binary")]
        docs += [getattr(sqlite, n).__doc__ for n, _ in EXCEPTIONS]
        for doc in docs:
            with self.subTest(doc=doc[:40]):
                self.assertNotIn("\n", doc.replace("\r\n", ""))
                for line in doc_lines(doc):
                    self.assertLess(len(line), 80, line)

    def test_exception_docs_name_the_base(self):
        for name, base in EXCEPTIONS:
            with self.subTest(name=name):
                base_name = base if isinstance(base, str) else base.__name__
                last = doc_lines(getattr(sqlite, name).__doc__)[-1]
                self.assertIn("`%s`" % base_name, last)

    def test_sections(self):
        lines = doc_lines(sqlite.Time.__doc__)
        for heading in ("SYNTAX", "ARGUMENTS", "RETURN VALUE"):
            with self.subTest(heading=heading):
                at = lines.index(heading)
                self.assertEqual(lines[at - 1], "")
                self.assertEqual(lines[at + 1], "")
                self.assertTrue(lines[at + 2].startswith("    "))
        self.assertIn("    Time(hour, minute, second[, timezone])", lines)


class ExportsTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("nm"), "nm is not available")
    def test_only_the_entry_point(self):
        out = subprocess.run(["nm", "-D", "--defined-only", sqlite.__file__],
                             stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout
        symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
        self.assertEqual(symbols, ["PyInit_sqlite"])

    def test_extension_suffix(self):
        import importlib.machinery
        self.assertTrue(any(os.path.basename(sqlite.__file__) == "sqlite" + suffix
                            for suffix in importlib.machinery.EXTENSION_SUFFIXES))


class ReimportTest(unittest.TestCase):
    def test_module_objects_outlive_each_other(self):
        code = """
            import gc, importlib, sys
            import sqlite
            first = sqlite
            nan, string, b = sqlite.NaN, sqlite.STRING, sqlite.Binary(b"x")

            def check(m):
                assert 615 in m.STRING and "char" in m.STRING
                assert m.Binary("ab") == b"ab"
                assert (-m.Infinity) is (-m.Infinity)
                assert m.NaN == nan and m.STRING == 615
                assert m.Timestamp(2024, 1, 2).year == 2024
                try:
                    1.5 in m.STRING
                except m.NotSupportedError:
                    pass
                else:
                    raise AssertionError("no NotSupportedError")

            del sys.modules["sqlite"]
            del sqlite
            import sqlite as second
            check(second)
            check(first)
            del first
            gc.collect()
            check(second)
            importlib.reload(second)
            check(second)
            del sys.modules["sqlite"]
            del second
            gc.collect()
            import sqlite as third
            check(third)
            assert string == 616 and b == "x" and nan == third.NaN
            print("ok")
        """
        status, out, err = run_python(code)
        self.assertEqual((status, out.strip()), (0, "ok"), err)

    def test_exit_with_objects_alive(self):
        # The exit functions run the module's hook; the interpreter then finalises with the
        # module's objects still referenced.
        status, out, err = run_python("""
            import sqlite, atexit
            keep = [sqlite.Binary(b"x"), sqlite.NaN, sqlite.STRING, sqlite.connection_pool]
            atexit.register(lambda: print("exit"))
        """)
        self.assertEqual((status, out.strip(), err), (0, "exit", ""))


if __name__ == "__main__":
    unittest.main()
