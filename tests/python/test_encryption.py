"""Encrypted databases through the module, checked against an independent reader: files the
module writes are decrypted with the `cryptography` package from the page format alone and read
with Python's own sqlite3 module, and files encrypted that way open in the module with the key.
The reader is tests/sqlite/codec_check.py, run by an interpreter that has the package."""

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import sqlite

from helpers import close_quietly

CODEC_CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sqlite",
                           "codec_check.py")
ALGORITHMS = ["TripleDES", "Blowfish", "AES128", "AES192", "AES256", "Cast128", "RC4"]
KEY = "s\u00e4cret key"  # not ASCII: the key's UTF-8 bytes are what the reader derives from
ROWS = [(i, "marker-%04d" % i, bytes(i % 251 for i in range(i * 37))) for i in range(1, 201)]


def find_reader():
    """An interpreter that runs the reader (it needs the cryptography package), or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        try:
            if subprocess.run([python, CODEC_CHECK, "probe"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60).returncode == 0:
                return python
        except OSError:
            pass
    return None


READER = find_reader()


def run_reader(*args):
    proc = subprocess.run([READER, CODEC_CHECK] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("codec_check %s: %s" % (args[0], proc.stderr.strip()))


def key_hex(key):
    return (key if isinstance(key, bytes) else key.encode("utf-8")).hex()


@unittest.skipIf(READER is None, "no interpreter with the cryptography package")
class IndependentReaderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, True)

    def file(self, name):
        return os.path.join(self.folder, name)

    def connect(self, path, algorithm, key, create=True):
        text = "Database=%s;Encryption Algorithm=%s;Encryption Key=%s" % (path, algorithm, key)
        if create:
            text += ";Force Create Database=True"
        connection = sqlite.connect(text)
        self.addCleanup(close_quietly, connection)
        return connection

    def read_plain(self, path, algorithm, sql, key=KEY):
        """The rows of sql in the file decrypted by the reader, read by the stdlib module."""
        plain = path + ".plain"
        run_reader("decrypt", algorithm, key_hex(key), path, plain)
        db = sqlite3.connect(plain)
        try:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchall(), [("ok",)])
            return db.execute(sql).fetchall()
        finally:
            db.close()

    def test_module_files_decrypt_independently(self):
        for algorithm in ALGORITHMS:
            with self.subTest(algorithm=algorithm):
                path = self.file(algorithm + ".db")
                connection = self.connect(path, algorithm, KEY)
                cursor = connection.cursor()
                cursor.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB)")
                cursor.execute("CREATE INDEX t_name ON t(name)")
                cursor.executemany("INSERT INTO t VALUES (:id, :name, :data)",
                                   [{"id": i, "name": n, "data": d} for i, n, d in ROWS])
                connection.close()

                with open(path, "rb") as f:
                    stored = f.read()
                self.assertEqual(stored[:16], b"SQLite format 3\x00")
                self.assertNotIn(b"marker-", stored)
                self.assertNotIn(b"CREATE TABLE", stored)

                self.assertEqual(
                    self.read_plain(path, algorithm, "SELECT id, name, data FROM t ORDER BY id"),
                    ROWS)

    def test_independently_encrypted_files_open_with_the_key(self):
        plain = self.file("plain.db")
        db = sqlite3.connect(plain)
        db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB)")
        db.executemany("INSERT INTO t VALUES (?, ?, ?)", ROWS)
        db.commit()
        db.close()
        for algorithm in ("AES256", "Blowfish", "RC4"):
            with self.subTest(algorithm=algorithm):
                path = self.file(algorithm + ".db")
                run_reader("encrypt", algorithm, key_hex(KEY), plain, path)
                # The module reads every row and writes what it read back into the file, which
                # the reader then decrypts again.
                connection = self.connect(path, algorithm, KEY, create=False)
                connection.cursor().execute(
                    "CREATE TABLE seen AS SELECT count(*) AS n, sum(length(data)) AS size,"
                    " group_concat(name) AS names FROM (SELECT * FROM t ORDER BY id)")
                connection.close()
                self.assertEqual(
                    self.read_plain(path, algorithm, "SELECT n, size, names FROM seen"),
                    [(len(ROWS), sum(len(d) for _, _, d in ROWS),
                      ",".join(n for _, n, _ in ROWS))])

                # Another key or another algorithm: not a database, and the key stays out of
                # the message; the file is left as it was.
                with open(path, "rb") as f:
                    before = f.read()
                for other_algorithm, other_key in ((algorithm, "wrong key"), ("Cast128", KEY)):
                    with self.assertRaises(sqlite.DatabaseError) as caught:
                        self.connect(path, other_algorithm, other_key, create=False)
                    self.assertIn("file is not a database", str(caught.exception))
                    self.assertNotIn(other_key, str(caught.exception))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_attached_files_take_their_key_under_the_main_algorithm(self):
        main = self.connect(self.file("main.db"), "Blowfish", KEY)
        cursor = main.cursor()
        cursor.execute("CREATE TABLE m(id, x)")
        cursor.execute("INSERT INTO m VALUES (1, 'marker-main')")
        keyed, by_uri = self.file("keyed.db"), self.file("uri.db")
        cursor.execute("ATTACH :f AS k KEY :key", {"f": keyed, "key": "attached key"})
        cursor.execute("ATTACH 'file:%s?key=uri%%20key' AS u" % by_uri)
        for schema in ("k", "u"):
            cursor.execute("CREATE TABLE %s.a(id, y)" % schema)
            cursor.execute("INSERT INTO %s.a VALUES (1, 'marker-%s')" % (schema, schema))
        cursor.execute("SELECT m.x, k.y, u.y FROM m JOIN k.a AS k USING (id) JOIN u.a AS u"
                       " USING (id)")
        self.assertEqual(cursor.fetchall(), [("marker-main", "marker-k", "marker-u")])
        # No algorithm on main: the key is refused, not dropped.
        plain = sqlite.connect("Database=%s;Force Create Database=True" % self.file("p.db"))
        self.addCleanup(close_quietly, plain)
        with self.assertRaises(sqlite.DatabaseError) as caught:
            plain.cursor().execute("ATTACH ? AS k KEY ?", (keyed, "attached key"))
        self.assertIn("Encryption algorithm not specified", str(caught.exception))
        main.close()
        for path, key, schema in ((keyed, "attached key", "k"), (by_uri, "uri key", "u")):
            with open(path, "rb") as f:
                self.assertNotIn(b"marker-", f.read())
            self.assertEqual(self.read_plain(path, "Blowfish", "SELECT y FROM a", key),
                             [("marker-" + schema,)])

    def test_blob_keys_are_their_bytes(self):
        main = self.connect(self.file("main.db"), "AES128", KEY)
        cursor = main.cursor()
        literal, bound = self.file("literal.db"), self.file("bound.db")
        cursor.execute("ATTACH '%s' AS k KEY x'00ff10'" % literal)
        cursor.execute("ATTACH ? AS b KEY ?", (bound, sqlite.binary(b"\xed\xa0\x80\xff")))
        for schema in ("k", "b"):
            cursor.execute("CREATE TABLE %s.a(y)" % schema)
            cursor.execute("INSERT INTO %s.a VALUES ('marker-%s')" % (schema, schema))
        cursor.execute("PRAGMA k.hexrekey='00ff11'")
        main.close()
        for path, key, schema in ((literal, b"\x00\xff\x11", "k"),
                                  (bound, b"\xed\xa0\x80\xff", "b")):
            with open(path, "rb") as f:
                self.assertNotIn(b"marker-", f.read())
            self.assertEqual(self.read_plain(path, "AES128", "SELECT y FROM a", key),
                             [("marker-" + schema,)])
        # Opened again with the same bytes as a hex key; other bytes do not open it.
        again = self.connect(self.file("again.db"), "AES128", KEY)
        cursor = again.cursor()
        cursor.execute("ATTACH '%s' AS k KEY x'00ff11'" % literal)
        cursor.execute("SELECT y FROM k.a")
        self.assertEqual(cursor.fetchall(), [("marker-k",)])
        with self.assertRaises(sqlite.DatabaseError):
            cursor.execute("ATTACH '%s' AS w KEY x'00ff10'" % literal)

    def test_vacuum_into_keeps_the_copy_encrypted(self):
        main = self.connect(self.file("main.db"), "AES256", KEY)
        cursor = main.cursor()
        cursor.execute("CREATE TABLE t(x)")
        cursor.execute("INSERT INTO t VALUES ('marker-copy')")
        same, own = self.file("same.db"), self.file("own.db")
        cursor.execute("VACUUM INTO ?", (same,))
        cursor.execute("VACUUM INTO ?", ("file:%s?key=copy%%20key" % own,))
        main.close()
        for path, key in ((same, KEY), (own, "copy key")):
            with open(path, "rb") as f:
                self.assertNotIn(b"marker-", f.read())
            self.assertEqual(self.read_plain(path, "AES256", "SELECT x FROM t", key),
                             [("marker-copy",)])


class KeyRefusalTest(unittest.TestCase):
    """Texts that would leave a file plain while its user believes it encrypted are refused,
    and nothing is written."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, True)

    def file(self, name):
        return os.path.join(self.folder, name)

    def test_an_algorithm_with_an_empty_key_creates_no_file(self):
        path = self.file("new.db")
        for algorithm in ("AES256", "Blowfish", "RC4"):
            for key in ("Encryption Key=", "PWD="):
                with self.subTest(algorithm=algorithm, key=key):
                    with self.assertRaises(sqlite.DatabaseError) as caught:
                        sqlite.connect("Database=%s;Force Create Database=True;"
                                       "Encryption Algorithm=%s;%s" % (path, algorithm, key))
                    self.assertIn("a new database would not be encrypted", str(caught.exception))
                    self.assertFalse(os.path.exists(path))
        # An existing plain file opens as it is, and stays plain.
        plain = self.file("plain.db")
        db = sqlite3.connect(plain)
        db.execute("CREATE TABLE t(x)")
        db.execute("INSERT INTO t VALUES ('marker-plain')")
        db.commit()
        db.close()
        connection = sqlite.connect("Database=%s;Force Create Database=True;"
                                    "Encryption Algorithm=AES256;Encryption Key=" % plain)
        cursor = connection.cursor()
        cursor.execute("SELECT x FROM t")
        self.assertEqual(cursor.fetchall(), [("marker-plain",)])
        cursor.execute("INSERT INTO t VALUES ('more')")
        connection.close()
        db = sqlite3.connect(plain)
        try:
            self.assertEqual(db.execute("SELECT count(*) FROM t").fetchall(), [(2,)])
        finally:
            db.close()

    def test_a_malformed_hex_key_changes_nothing(self):
        path = self.file("keyed.db")
        connection = sqlite.connect("Database=%s;Force Create Database=True;"
                                    "Encryption Algorithm=AES128;Encryption Key=%s" % (path, KEY))
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE t(x)")
        cursor.execute("INSERT INTO t VALUES ('marker-hex')")
        with open(path, "rb") as f:
            before = f.read()
        for sql in ("PRAGMA hexrekey='zz'", "PRAGMA hexrekey='0x00112233445566778899aabbccddeeff'",
                    "PRAGMA hexkey='abc'"):
            with self.subTest(sql=sql):
                with self.assertRaises(sqlite.DatabaseError) as caught:
                    cursor.execute(sql)
                self.assertIn("Invalid key value", str(caught.exception))
                cursor.execute("SELECT x FROM t")
                self.assertEqual(cursor.fetchall(), [("marker-hex",)])
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)
        connection.close()
        # Python's own module still cannot read it.
        db = sqlite3.connect(path)
        try:
            with self.assertRaises(sqlite3.DatabaseError):
                db.execute("SELECT x FROM t").fetchall()
        finally:
            db.close()


class OrdinaryProgramTest(unittest.TestCase):
    """What an ordinary program does with encrypted files: bulk loads into new files, keys given to
    open connections, re-keys at the wrong moment, mistyped settings."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, True)

    def file(self, name):
        return os.path.join(self.folder, name)

    def connect(self, path, extra="", key=KEY, algorithm="AES256"):
        connection = sqlite.connect("Database=%s;Force Create Database=True;Encryption Algorithm=%s;"
                                    "Encryption Key=%s%s" % (path, algorithm, key, extra))
        self.addCleanup(close_quietly, connection)
        return connection

    def rows_of(self, path, key=KEY, algorithm="AES256"):
        connection = self.connect(path, key=key, algorithm=algorithm)
        cursor = connection.cursor()
        cursor.execute("PRAGMA integrity_check")
        self.assertEqual(cursor.fetchall(), [("ok",)])
        cursor.execute("SELECT a FROM t ORDER BY rowid")
        rows = [r[0] for r in cursor.fetchall()]
        connection.close()
        return rows

    def test_a_first_transaction_larger_than_the_cache_commits(self):
        rows = [{"a": "%06d" % i + "x" * 94} for i in range(5000)]
        for algorithm in ALGORITHMS:
            for mode in ("DELETE", "TRUNCATE", "PERSIST", "MEMORY", "OFF", "WAL"):
                with self.subTest(algorithm=algorithm, mode=mode):
                    path = self.file("%s-%s.db" % (algorithm, mode))
                    connection = self.connect(path, ";Journal Mode=" + mode, algorithm=algorithm)
                    connection.autocommit = False
                    cursor = connection.cursor()
                    cursor.execute("PRAGMA cache_size=20")
                    cursor.execute("CREATE TABLE t(a)")
                    cursor.executemany("INSERT INTO t VALUES (:a)", rows)
                    connection.commit()
                    connection.close()
                    self.assertGreater(os.path.getsize(path), 100 * 4096)
                    stored = self.rows_of(path, algorithm=algorithm)
                    self.assertEqual(stored, [r["a"] for r in rows])
                    if READER is None:
                        continue
                    plain = path + ".plain"
                    run_reader("decrypt", algorithm, key_hex(KEY), path, plain)
                    db = sqlite3.connect(plain)
                    try:
                        self.assertEqual(db.execute("SELECT count(*), min(a), max(a) FROM t")
                                         .fetchall(), [(5000, rows[0]["a"], rows[-1]["a"])])
                    finally:
                        db.close()

    def test_a_wrong_key_given_to_an_open_connection_changes_nothing(self):
        for mode in ("DELETE", "WAL"):
            for pragma in ("key='typo'", "textkey='typo'", "hexkey='7479706f'", "key=''"):
                with self.subTest(mode=mode, pragma=pragma):
                    path = self.file("%s-%d.db" % (mode, len(os.listdir(self.folder))))
                    connection = self.connect(path, ";Journal Mode=" + mode)
                    cursor = connection.cursor()
                    cursor.execute("CREATE TABLE t(a)")
                    cursor.execute("INSERT INTO t VALUES ('marker-0')")
                    acknowledged = ["marker-0"]
                    if mode == "WAL":
                        # The connection holds the file: the key is checked at once.
                        with self.assertRaises(sqlite.OperationalError) as caught:
                            cursor.execute("PRAGMA " + pragma)
                        self.assertIn("The key does not open the database", str(caught.exception))
                        cursor.execute("INSERT INTO t VALUES ('marker-1')")
                        acknowledged.append("marker-1")
                    else:
                        cursor.execute("PRAGMA " + pragma)
                        with self.assertRaises(sqlite.DatabaseError) as caught:
                            cursor.execute("INSERT INTO t VALUES ('marker-1')")
                        self.assertIn("file is not a database", str(caught.exception))
                    with open(path, "rb") as f:
                        stored = f.read()
                    if os.path.exists(path + "-wal"):
                        with open(path + "-wal", "rb") as f:
                            stored += f.read()
                    self.assertNotIn(b"marker-", stored)
                    connection.close()
                    self.assertEqual(self.rows_of(path), acknowledged)

    def test_a_rekey_inside_a_transaction_says_why_and_keeps_it(self):
        path = self.file("r.db")
        connection = self.connect(path)
        connection.autocommit = False
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE t(a)")
        cursor.execute("INSERT INTO t VALUES ('kept')")
        with self.assertRaises(sqlite.OperationalError) as caught:
            cursor.execute("PRAGMA rekey='new key'")
        self.assertIn("The key cannot change inside a transaction", str(caught.exception))
        self.assertNotIn("new key", str(caught.exception))
        connection.commit()
        cursor.execute("PRAGMA rekey='new key'")
        connection.close()
        self.assertEqual(self.rows_of(path, key="new key"), ["kept"])

    def test_an_in_memory_database_cannot_be_encrypted(self):
        for database in (":memory:", ""):
            with self.subTest(database=database):
                with self.assertRaises(sqlite.OperationalError) as caught:
                    sqlite.connect("Database=%s;Encryption Algorithm=AES256;Encryption Key=k"
                                   % database)
                self.assertIn("An in-memory or temporary database cannot be encrypted",
                              str(caught.exception))

    def test_messages_under_one_letter_keys_read_as_they_are(self):
        for key, sql, message in (("e", "SELEC 1", 'near "SELEC": syntax error'),
                                  ("o", "ATTACH '/nonexistent-dir/x.db' AS o2",
                                   "unable to open database: /nonexistent-dir/x.db"),
                                  ("a", "INSERT INTO t VALUES (1, 2)",
                                   "table t has 1 columns but 2 values were supplied"),
                                  ("k", "PRAGMA key 'k'", """near "'***'": syntax error""")):
            with self.subTest(key=key, sql=sql):
                connection = self.connect(self.file(key + ".db"), key=key)
                cursor = connection.cursor()
                cursor.execute("CREATE TABLE IF NOT EXISTS t(a)")
                with self.assertRaises(sqlite.DatabaseError) as caught:
                    cursor.execute(sql)
                self.assertIn(message, str(caught.exception))
                connection.close()


if __name__ == "__main__":
    unittest.main()
