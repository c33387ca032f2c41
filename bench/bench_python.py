"""This module against Python's own sqlite3 module (and APSW when installed) on the same data, in
one run: executemany of 1,000,000 rows of five columns in one transaction, fetchall of them, a
fetchone loop over them, and the peak memory that fetchall adds. Each peer runs in a process of
its own so that its peak memory is its own; ratios are this module's figure over the peer's."""

import os
import subprocess
import sys
import tempfile
import textwrap

ROWS = int(os.environ.get("BENCH_ROWS", "1000000"))

COMMON = textwrap.dedent("""
    import resource, sys, time
    rows = %d
    path = sys.argv[1]
    text = "abcdefghijklmnopqrst"
    blob = bytes(range(100))
    data = [(i, i * 0.5, text, blob, None) for i in range(rows)]
    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    def report(name, seconds):
        print("%%s %%.6f" %% (name, seconds))
""" % ROWS)

PEERS = {
    "sqlite": textwrap.dedent("""
        import sqlite
        db = sqlite.connect("Database=%s;Force Create Database=True" % path)
        db.autocommit = False
        cur = db.cursor()
        cur.execute("CREATE TABLE t(i INTEGER, r REAL, s VARCHAR(20), b BLOB, n INTEGER)")
        db.commit()
        t = time.perf_counter()
        cur.executemany("INSERT INTO t VALUES(?, ?, ?, ?, ?)", data)
        db.commit()
        report("executemany", time.perf_counter() - t)
        del data
        base = peak()
        t = time.perf_counter()
        cur.execute("SELECT i, r, s, b, n FROM t")
        result = cur.fetchall()
        report("fetchall", time.perf_counter() - t)
        print("memory %d" % (peak() - base))
        assert len(result) == rows
        del result
        t = time.perf_counter()
        cur.execute("SELECT i, r, s, b, n FROM t")
        n = 0
        while cur.fetchone() is not None:
            n += 1
        report("fetchone", time.perf_counter() - t)
        assert n == rows
    """),
    "sqlite3": textwrap.dedent("""
        import sqlite3
        db = sqlite3.connect(path)
        cur = db.cursor()
        cur.execute("CREATE TABLE t(i INTEGER, r REAL, s VARCHAR(20), b BLOB, n INTEGER)")
        db.commit()
        t = time.perf_counter()
        cur.executemany("INSERT INTO t VALUES(?, ?, ?, ?, ?)", data)
        db.commit()
        report("executemany", time.perf_counter() - t)
        del data
        base = peak()
        t = time.perf_counter()
        cur.execute("SELECT i, r, s, b, n FROM t")
        result = cur.fetchall()
        report("fetchall", time.perf_counter() - t)
        print("memory %d" % (peak() - base))
        assert len(result) == rows
        del result
        t = time.perf_counter()
        cur.execute("SELECT i, r, s, b, n FROM t")
        n = 0
        while cur.fetchone() is not None:
            n += 1
        report("fetchone", time.perf_counter() - t)
        assert n == rows
    """),
    "apsw": textwrap.dedent("""
        import apsw
        db = apsw.Connection(path)
        cur = db.cursor()
        cur.execute("CREATE TABLE t(i INTEGER, r REAL, s VARCHAR(20), b BLOB, n INTEGER)")
        t = time.perf_counter()
        cur.execute("BEGIN")
        cur.executemany("INSERT INTO t VALUES(?, ?, ?, ?, ?)", data)
        cur.execute("COMMIT")
        report("executemany", time.perf_counter() - t)
        del data
        base = peak()
        t = time.perf_counter()
        result = list(cur.execute("SELECT i, r, s, b, n FROM t"))
        report("fetchall", time.perf_counter() - t)
        print("memory %d" % (peak() - base))
        del result
        t = time.perf_counter()
        it = cur.execute("SELECT i, r, s, b, n FROM t")
        n = 0
        for _ in it:
            n += 1
        report("fetchone", time.perf_counter() - t)
    """),
}


def run(peer):
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "bench.db")
    try:
        proc = subprocess.run([sys.executable, "-c", COMMON + PEERS[peer], path],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
    finally:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)
    if proc.returncode != 0:
        return None, proc.stderr.strip().splitlines()[-1:] or ["failed"]
    figures = {}
    for line in proc.stdout.split("\n"):
        if line:
            name, value = line.split()
            figures[name] = float(value)
    return figures, None


def main():
    results = {}
    for peer in ("sqlite", "sqlite3", "apsw"):
        figures, error = run(peer)
        if figures is None:
            if peer == "apsw":
                print("apsw: not installed, skipped")
                continue
            print("%s failed: %s" % (peer, error[0]))
            sys.exit(1)
        results[peer] = figures
    print("%d rows of (int, float, 20-char str, 100-byte bytes, None)" % ROWS)
    print("%-12s %12s %12s %12s %14s" % ("module", "executemany", "fetchall", "fetchone",
                                         "fetchall MB"))
    for peer, f in results.items():
        print("%-12s %11.3fs %11.3fs %11.3fs %14.1f" % (
            peer, f["executemany"], f["fetchall"], f["fetchone"], f["memory"] / 1e6))
    ours = results["sqlite"]
    for peer in results:
        if peer == "sqlite":
            continue
        f = results[peer]
        print("ratio sqlite/%s: executemany %.2f, fetchall %.2f, fetchone %.2f, memory %.2f" % (
            peer, ours["executemany"] / f["executemany"], ours["fetchall"] / f["fetchall"],
            ours["fetchone"] / f["fetchone"], ours["memory"] / max(f["memory"], 1)))


if __name__ == "__main__":
    main()
