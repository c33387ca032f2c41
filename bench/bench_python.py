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
        # A cursor of its own: the rows of the result before go with their cursor, not inside
        # the next figure.
        del result
        cur.close()
        cur = db.cursor()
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
        # A cursor of its own: the rows of the result before go with their cursor, not inside
        # the next figure.
        del result
        cur.close()
        cur = db.cursor()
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


# The four fetch paths over one table, each path and module in a fresh process of its own, the
# rounds interleaved; the figure of a path is the median over the rounds. "added" is the peak
# resident size during the path over the resident size just before it; "back" what closing the
# cursor then gives back to the system, and "left" the resident size after the close over the
# size before the path (fetchall's rows are still held by the program then).
FETCH_ROWS = int(os.environ.get("BENCH_FETCH_ROWS", str(ROWS)))
FETCH_RUNS = int(os.environ.get("BENCH_RUNS", "5"))
FETCH_PATHS = ("fetchall", "fetchone", "fetchmany", "iterate")

FETCH_SCRIPT = textwrap.dedent("""
    import sys, time
    module, path, kind = sys.argv[1:4]
    def status(key):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        return 0
    if module == "sqlite":
        import sqlite
        db = sqlite.connect("Database=%s" % path)
    else:
        import sqlite3
        db = sqlite3.connect(path)
    cur = db.cursor()
    query = "SELECT i, r, s, b, n FROM t"
    base = status("VmRSS")
    t = time.perf_counter()
    c = time.process_time()
    if kind == "fetchall":
        cur.execute(query)
        result = cur.fetchall()
        n = len(result)
    elif kind == "fetchone":
        cur.execute(query)
        n = 0
        while cur.fetchone() is not None:
            n += 1
    elif kind == "fetchmany":
        cur.execute(query)
        n = 0
        while True:
            rows = cur.fetchmany(1000)
            if not rows:
                break
            n += len(rows)
    else:
        n = 0
        for row in cur.execute(query) or cur:
            n += 1
    seconds = time.perf_counter() - t
    cpu = time.process_time() - c
    added = status("VmHWM") - base
    held = status("VmRSS")
    cur.close()
    closed = status("VmRSS")
    print(n, seconds, cpu, added, held - closed, closed - base)
""")


def make_fetch_table(path, rows):
    import sqlite3
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE t(i INTEGER, r REAL, s VARCHAR(20), b BLOB, n INTEGER)")
    db.executemany("INSERT INTO t VALUES(?, ?, ?, ?, ?)",
                   ((i, i * 0.25, "text %d" % i, (i * 2654435761 % 2**64).to_bytes(8, "little") * 2,
                     i if i % 2 else None) for i in range(rows)))
    db.commit()
    db.close()


def fetch_paths():
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "fetch.db")
    figures = {}
    try:
        make_fetch_table(path, FETCH_ROWS)
        for _ in range(FETCH_RUNS):
            for kind in FETCH_PATHS:
                for module in ("sqlite", "sqlite3"):
                    proc = subprocess.run([sys.executable, "-c", FETCH_SCRIPT, module, path, kind],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          universal_newlines=True)
                    if proc.returncode != 0:
                        print("%s %s failed: %s" % (module, kind,
                                                    (proc.stderr.strip().splitlines() or ["?"])[-1]))
                        sys.exit(1)
                    n, seconds, cpu, added, back, left = proc.stdout.split()
                    assert int(n) == FETCH_ROWS, (module, kind, n)
                    figures.setdefault((module, kind), []).append(
                        (float(seconds), float(cpu), int(added), int(back), int(left)))
    finally:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)

    def median(values):
        values = sorted(values)
        return values[len(values) // 2]

    print()
    print("%d rows of (int, float, short str, 16-byte blob, int or None); median of %d fresh "
          "processes per figure" % (FETCH_ROWS, FETCH_RUNS))
    print("%-10s %9s %9s %7s %9s %9s %7s %10s %10s %7s %8s %8s %8s %8s" % (
        "path", "sqlite s", "sqlite3 s", "ratio", "cpu s", "cpu3 s", "ratio", "added MB",
        "added3 MB", "ratio", "back MB", "back3 MB", "left MB", "left3 MB"))
    for kind in FETCH_PATHS:
        ours, peer = figures[("sqlite", kind)], figures[("sqlite3", kind)]
        row = []
        for i in range(5):
            a, b = median([f[i] for f in ours]), median([f[i] for f in peer])
            row.append((a, b, a / b if b else float("inf")))
        print("%-10s %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f %10.1f %10.1f %7.2f %8.1f %8.1f %8.1f "
              "%8.1f" % (kind, row[0][0], row[0][1], row[0][2], row[1][0], row[1][1], row[1][2],
                         row[2][0] / 1e6, row[2][1] / 1e6, row[2][2], row[3][0] / 1e6,
                         row[3][1] / 1e6, row[4][0] / 1e6, row[4][1] / 1e6))


def main():
    if os.environ.get("BENCH_ONLY") == "fetch":
        fetch_paths()
        return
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
    fetch_paths()


if __name__ == "__main__":
    main()
