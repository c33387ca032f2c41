"""Single-row SELECTs by primary key with one parameter, this module against Python's own sqlite3
module on the same file: each side in a fresh process, the sides interleaved, the median of
several runs. Prints the time per statement of each side and their ratio."""

import os

from benchutil import TempFolder, median_seconds

STATEMENTS = int(os.environ.get("BENCH_POINT_STATEMENTS", "100000"))
RUNS = int(os.environ.get("BENCH_POINT_RUNS", "5"))
ROWS = 10000

SCRIPT = """
import sys, time
module, path, n, rows = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
if module == "sqlite":
    import sqlite
    db = sqlite.connect("Database=%s" % path)
else:
    import sqlite3
    db = sqlite3.connect(path)
cur = db.cursor()
keys = [(i * 7919) % rows + 1 for i in range(n)]
t = time.perf_counter()
for k in keys:
    cur.execute("SELECT i, r, s FROM t WHERE i = ?", (k,))
    row = cur.fetchone()
seconds = time.perf_counter() - t
assert row[0] == keys[-1], row
print(seconds)
"""


def make_table(path):
    import sqlite3
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE t(i INTEGER PRIMARY KEY, r REAL, s TEXT)")
    db.executemany("INSERT INTO t VALUES(?, ?, ?)",
                   ((i, i * 0.5, "text %d" % i) for i in range(1, ROWS + 1)))
    db.commit()
    db.close()


def main():
    with TempFolder() as folder:
        path = os.path.join(folder, "point.db")
        make_table(path)
        median = median_seconds(SCRIPT, ("sqlite", "sqlite3"), (path, STATEMENTS, ROWS), RUNS)
    print("%d single-row SELECTs by primary key with a parameter; median of %d fresh processes"
          % (STATEMENTS, RUNS))
    for module in ("sqlite", "sqlite3"):
        print("%-8s %8.3f s %8.2f us per statement" % (
            module, median[module], median[module] / STATEMENTS * 1e6))
    print("ratio sqlite/sqlite3: %.2f" % (median["sqlite"] / median["sqlite3"]))


if __name__ == "__main__":
    main()
