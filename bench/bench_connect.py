"""The cost of a connection, this module against Python's own sqlite3 module on the same file:
connect, a cursor, SELECT 1, fetchall and close, over and over with pooling off. Each side runs in
a fresh process, the sides interleaved, the median of several runs. Prints the time per connection
of each side and their ratio.

A third side, sqlite3+, is sqlite3 running after its connect the statements that every connect of
this module runs on the engine: the schema read that checks the key, and the two settings that
differ from the engine's defaults. It shows how much of this module's cost is that work (with
sqlite3's own cost of three more executes on top)."""

import os

from benchutil import TempFolder, median_seconds

CONNECTS = int(os.environ.get("BENCH_CONNECTS", "5000"))
RUNS = int(os.environ.get("BENCH_CONNECT_RUNS", "5"))

SCRIPT = """
import sys, time
module, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
if module == "sqlite":
    import sqlite
    assert not sqlite.connection_pool.enabled
    text = "Database=%s" % path
    def connect():
        return sqlite.connect(text)
elif module == "sqlite3":
    import sqlite3
    def connect():
        return sqlite3.connect(path)
else:
    import sqlite3
    def connect():
        db = sqlite3.connect(path)
        db.execute("select * from sqlite_master limit 0")
        db.execute("PRAGMA synchronous = NORMAL")
        db.execute("PRAGMA foreign_keys = ON")
        return db
for _ in range(n // 10 + 1):
    db = connect()
    db.cursor().execute("SELECT 1").fetchall()
    db.close()
t = time.perf_counter()
for _ in range(n):
    db = connect()
    cur = db.cursor()
    cur.execute("SELECT 1")
    rows = cur.fetchall()
    db.close()
seconds = time.perf_counter() - t
assert rows[0][0] == 1, rows
print(seconds)
"""


def main():
    sides = ("sqlite", "sqlite3", "sqlite3+")
    with TempFolder() as folder:
        path = os.path.join(folder, "connect.db")
        import sqlite3
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE t(i INTEGER PRIMARY KEY, s TEXT)")
        db.commit()
        db.close()
        median = median_seconds(SCRIPT, sides, (path, CONNECTS), RUNS)
    print("%d times connect, cursor, SELECT 1, fetchall, close (pooling off); median of %d fresh "
          "processes" % (CONNECTS, RUNS))
    for module in sides:
        print("%-8s %8.3f s %8.2f us per connection" % (
            module, median[module], median[module] / CONNECTS * 1e6))
    print("(sqlite3+: sqlite3 with the engine statements of this module's connect)")
    print("ratio sqlite/sqlite3: %.2f" % (median["sqlite"] / median["sqlite3"]))
    print("ratio sqlite/sqlite3+: %.2f" % (median["sqlite"] / median["sqlite3+"]))


if __name__ == "__main__":
    main()
