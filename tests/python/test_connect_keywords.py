"""Keyword arguments of connect(): None means not given, a NUL is refused, each key takes the
Python types of its kind (Boolean, integer, text); and the connectstring attribute shows secrets
masked."""

import os
import pathlib
import shutil
import sqlite3
import tempfile
import unittest

import sqlite

from helpers import close_quietly, run_python

SECRET = "LONG-SECRET-9f31"


class KeywordTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "k.db")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def connect(self, **kwargs):
        connection = sqlite.connect(**kwargs)
        self.addCleanup(close_quietly, connection)
        return connection

    def base(self, **kwargs):
        args = {"Database": self.path, "ForceCreateDatabase": True}
        args.update(kwargs)
        return args

    def test_none_means_not_given(self):
        for key in ["EncryptionKey", "Password", "EncryptionAlgorithm", "Autocommit", "PoolId",
                    "JournalMode", "TimeKind", "DisablePooling", "ClientLibrary", "DSN"]:
            with self.subTest(key=key):
                connection = self.connect(**self.base(**{key: None}))
                self.assertNotIn(key, connection.connectstring)
                self.assertIs(connection.autocommit, True)
                self.assertEqual(connection.pool_id, 0)
                connection.cursor().execute("CREATE TABLE IF NOT EXISTS t(a)")
                connection.close()
        # Not encrypted under the text "None": Python's own module reads the file.
        status, out, err = run_python(
            "import sqlite3\nprint(sqlite3.connect(%r).execute("
            "'SELECT name FROM sqlite_master').fetchall())" % self.path)
        self.assertEqual((status, out.strip()), (0, "[('t',)]"), err)

    def test_refused_values(self):
        nul_secret = "ab\x00" + SECRET
        for kwargs, error in [
            ({"EncryptionKey": nul_secret, "EncryptionAlgorithm": "AES256"}, ValueError),
            ({"Password": nul_secret}, ValueError),
            ({"Database": self.path + "\x00" + SECRET}, ValueError),
            ({"Autocommit": "Tr\x00ue"}, ValueError),
            ({"PoolId": "7\x00" + SECRET}, ValueError),
            ({"JournalMode": "WAL\x00"}, ValueError),
            ({"Database": pathlib.Path(self.path + "\x00" + SECRET)}, ValueError),
            ({"Database": self.path.encode()}, TypeError),
            ({"EncryptionKey": SECRET.encode(), "EncryptionAlgorithm": "AES256"}, TypeError),
            ({"EncryptionKey": 4711, "EncryptionAlgorithm": "AES256"}, TypeError),
            ({"Database": [self.path]}, TypeError),
            ({"ForceCreateDatabase": 1}, TypeError),
            ({"Direct": 0}, TypeError),
            ({"Autocommit": b"False"}, TypeError),
            ({"PoolId": 7.0}, TypeError),
            ({"PoolId": True}, TypeError),
            ({"pool_id": b"7"}, TypeError),
            ({"JournalMode": 2}, TypeError),
            ({"TimeKind": 1}, TypeError),
        ]:
            args = self.base()
            args.update(kwargs)
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(error) as caught:
                    self.connect(**args)
                message = str(caught.exception)
                key = [k for k in kwargs if k != "EncryptionAlgorithm"][0]
                self.assertIn(key, message)
                self.assertNotIn(SECRET, message)
                self.assertNotIn("4711", message)
                self.assertFalse(os.path.exists(self.path))

    def test_accepted_values(self):
        for kwargs, autocommit, pool_id, journal in [
            ({"Autocommit": False}, False, 0, "delete"),
            ({"Autocommit": "False"}, False, 0, "delete"),
            ({"PoolId": 7, "DisablePooling": True}, True, 7, "delete"),
            ({"pool_id": "7", "disable_pooling": "True"}, True, 7, "delete"),
            ({"Database": pathlib.Path("PLACEHOLDER"), "JournalMode": "WAL"}, True, 0, "wal"),
            ({"TimeKind": "UTC", "Direct": True}, True, 0, "delete"),
        ]:
            with self.subTest(kwargs=kwargs):
                if "Database" in kwargs:
                    kwargs = dict(kwargs, Database=pathlib.Path(self.path))
                connection = self.connect(**self.base(**kwargs))
                self.assertIs(connection.autocommit, autocommit)
                self.assertEqual(connection.pool_id, pool_id)
                connection.cursor().execute("CREATE TABLE IF NOT EXISTS t(a)")
                connection.commit()
                connection.close()
                peer = sqlite3.connect(self.path)
                mode = peer.execute("PRAGMA journal_mode").fetchone()[0]
                peer.close()
                self.assertEqual(mode, journal)
                for suffix in ["", "-wal", "-shm"]:
                    if os.path.exists(self.path + suffix):
                        os.remove(self.path + suffix)

    def test_unknown_keys_are_refused_by_name(self):
        for value in ["x", 5, b"x"]:
            with self.subTest(value=value):
                with self.assertRaises(sqlite.OperationalError) as caught:
                    self.connect(**self.base(Nonsense=value))
                self.assertIn("Connection parameter name is unknown: Nonsense",
                              str(caught.exception))


class ConnectStringTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "e.db")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_secrets_are_masked(self):
        head = "Database=%s;Force Create Database=True;Encryption Algorithm=AES256" % self.path
        for args, kwargs, shown in [
            ((head + ";Encryption Key=" + SECRET,), {}, head + ";Encryption Key=***"),
            ((head + ";PWD=" + SECRET + ";Autocommit=False",), {},
             head + ";PWD=***;Autocommit=False"),
            ((head + ';Password="a;' + SECRET + '"',), {}, head + ";Password=***"),
            ((head,), {"EncryptionKey": SECRET}, head + ";EncryptionKey=***"),
            ((), {"Database": self.path, "ForceCreateDatabase": True,
                  "EncryptionAlgorithm": "AES256", "Password": "x;" + SECRET},
             "Database=%s;ForceCreateDatabase=True;EncryptionAlgorithm=AES256;Password=***"
             % self.path),
        ]:
            with self.subTest(args=args, kwargs=kwargs):
                connection = sqlite.connect(*args, **kwargs)
                try:
                    self.assertEqual(connection.connectstring, shown)
                    self.assertNotIn(SECRET, repr(connection))
                    connection.cursor().execute("CREATE TABLE IF NOT EXISTS t(a)")
                finally:
                    connection.close()
                self.assertEqual(connection.connectstring, shown)
                self.assertNotIn(SECRET, repr(connection))
                os.remove(self.path)

    def test_failed_connect_keeps_no_secret(self):
        connection = sqlite.connect(
            "Database=%s;Force Create Database=True;Encryption Algorithm=AES256;"
            "Encryption Key=right" % self.path)
        connection.cursor().execute("CREATE TABLE t(a)")
        connection.close()
        with self.assertRaises(sqlite.Error) as caught:
            sqlite.connect(Database=self.path, EncryptionAlgorithm="AES256",
                           EncryptionKey=SECRET).cursor().execute("SELECT * FROM t")
        self.assertNotIn(SECRET, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
