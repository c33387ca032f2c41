"""Parameter binding of this module against Python's own sqlite3 module, in one run: one statement
with 32,000 positional parameters, the same with 32,000 named ones, the refusal of a statement with
100,000 parameters (or its run, where an engine allows that many), executemany of 1,000,000 rows of
(int, float, short str, 16-byte bytes, int or None) in one transaction with the memory it adds, and
5,000 executemany calls of 10 such rows each in one transaction (what each call costs beside its
rows). Every figure comes from a process of its own, the two modules taking turns; the median of
BENCH_REPEAT runs is shown with the ratio of this module's figure over sqlite3's."""

import os
import subprocess
import sys
import tempfile
import textwrap

ROWS = int(os.environ.get("BENCH_ROWS", "1000000"))
PARAMS = int(os.environ.get("BENCH_PARAMS", "32000"))
TOO_MANY = 100000
REPEAT = int(os.environ.get("BENCH_REPEAT", "5"))
BATCHES = int(os.environ.get("BENCH_BATCHES", "5000"))
BATCH_ROWS = 10

COMMON = textwrap.dedent("""
    import resource, sys, time
    rows, params, too_many, batches, batch_rows = %d, %d, %d, %d, %d
    case, path = sys.argv[1], sys.argv[2]
    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    def in_list(marks):
        return "SELECT count(*) FROM (SELECT 1 AS x) WHERE x IN (%%s)" %% ",".join(marks)
    def report(seconds, added=0):
        print("%%.6f %%d" %% (seconds, added))
""" % (ROWS, PARAMS, TOO_MANY, BATCHES, BATCH_ROWS))

BODY = textwrap.dedent("""
    if case == "positional":
        sql = in_list(["?"] * params)
        values = list(range(1, params + 1))
        t = time.perf_counter()
        cur.execute(sql, values)
        result = cur.fetchall()
        report(time.perf_counter() - t)
        assert result[0][0] == 1, result
    elif case == "named":
        sql = in_list([":p%d" % i for i in range(params)])
        values = dict(("p%d" % i, i + 1) for i in range(params))
        t = time.perf_counter()
        cur.execute(sql, values)
        result = cur.fetchall()
        report(time.perf_counter() - t)
        assert result[0][0] == 1, result
    elif case == "refused":
        sql = in_list(["?"] * too_many)
        values = list(range(too_many))
        t = time.perf_counter()
        try:
            cur.execute(sql, values)
            cur.fetchall()
            refused = 0
        except Exception:
            refused = 1
        report(time.perf_counter() - t, refused)
    elif case == "executemany":
        text = "short text"
        blob = bytes(range(16))
        data = [(i, i * 0.5, text, blob, None if i % 3 == 0 else i) for i in range(rows)]
        cur.execute("CREATE TABLE t(i INTEGER, r REAL, s VARCHAR(20), b BLOB, n INTEGER)")
        db.commit()
        base = peak()
        t = time.perf_counter()
        cur.executemany("INSERT INTO t VALUES(?, ?, ?, ?, ?)", data)
        db.commit()
        seconds = time.perf_counter() - t
        added = peak() - base
        cur.execute("SELECT count(*) FROM t")
        assert cur.fetchall()[0][0] == rows
        report(seconds, added)
    elif case == "batches":
        text = "short text"
        blob = bytes(range(16))
        data = [[(i, i * 0.5, text, blob, None if i % 3 == 0 else i)
                 for i in range(b * batch_rows, (b + 1) * batch_rows)] for b in range(batches)]
        cur.execute("CREATE TABLE t(i INTEGER, r REAL, s VARCHAR(20), b BLOB, n INTEGER)")
        db.commit()
        # A cache that holds every page: no write reaches the disk before the commit.
        cur.execute("PRAGMA cache_size = -65536")
        sql = "INSERT INTO t VALUES(?, ?, ?, ?, ?)"
        t = time.perf_counter()
        for batch in data:
            cur.executemany(sql, batch)
        # The calls alone: the commit's flush to disk is the same for both and varies most.
        seconds = time.perf_counter() - t
        db.commit()
        cur.execute("SELECT count(*) FROM t")
        assert cur.fetchall()[0][0] == batches * batch_rows
        report(seconds)
""")

PEERS = {
    "sqlite": textwrap.dedent("""
        import sqlite
        db = sqlite.connect("Database=%s;Force Create Database=True" % path)
        db.autocommit = False
        cur = db.cursor()
    """),
    "sqlite3": textwrap.dedent("""
        import sqlite3
        db = sqlite3.connect(path)
        cur = db.cursor()
    """),
}

CASES = tuple(os.environ.get("BENCH_CASES",
                             "positional,named,refused,executemany,batches").split(","))


def run(peer, case):
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "bench.db")
    try:
        proc = subprocess.run([sys.executable, "-c", COMMON + PEERS[peer] + BODY, case, path],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
    finally:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)
    if proc.returncode != 0:
        lines = proc.stderr.strip().splitlines()
        sys.exit("%s %s failed: %s" % (peer, case, lines[-1] if lines else "no output"))
    seconds, added = proc.stdout.split()
    return float(seconds), int(added)


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def main():
    print("%d parameters in one statement (refused: %d); executemany of %d rows of "
          "(int, float, str, 16-byte bytes, int or None); batches: %d executemany calls of %d "
          "such rows; median of %d" % (PARAMS, TOO_MANY, ROWS, BATCHES, BATCH_ROWS, REPEAT))
    print("%-12s %12s %12s %8s %14s %14s" % ("case", "sqlite", "sqlite3", "ratio",
                                             "sqlite MB", "sqlite3 MB"))
    for case in CASES:
        figures = {"sqlite": [], "sqlite3": []}
        for _ in range(REPEAT):
            for peer in ("sqlite", "sqlite3"):
                figures[peer].append(run(peer, case))
        ours = median([f[0] for f in figures["sqlite"]])
        theirs = median([f[0] for f in figures["sqlite3"]])
        line = "%-12s %11.4fs %11.4fs %8.2f" % (case, ours, theirs, ours / theirs)
        if case == "executemany":
            line += " %14.1f %14.1f" % (median([f[1] for f in figures["sqlite"]]) / 1e6,
                                        median([f[1] for f in figures["sqlite3"]]) / 1e6)
        elif case == "refused":
            # An engine built with a higher limit runs the statement instead.
            line += "   sqlite %s, sqlite3 %s" % tuple(
                "refused" if figures[peer][0][1] else "ran it" for peer in ("sqlite", "sqlite3"))
        print(line)


if __name__ == "__main__":
    main()
