"""Helpers shared by the Python benchmarks: each side runs in fresh processes, interleaved."""

import os
import shutil
import subprocess
import sys
import tempfile


def median_seconds(script, sides, args, runs):
    """Runs `python -c script side *args` runs times per side, interleaved; each run prints its
    seconds last. Returns the median per side; a failed run ends the benchmark."""
    figures = {side: [] for side in sides}
    for _ in range(runs):
        for side in sides:
            proc = subprocess.run([sys.executable, "-c", script, side] + [str(a) for a in args],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  universal_newlines=True)
            if proc.returncode != 0:
                print("%s failed: %s" % (side, (proc.stderr.strip().splitlines() or ["?"])[-1]))
                sys.exit(1)
            figures[side].append(float(proc.stdout.split()[-1]))
    return {side: sorted(v)[len(v) // 2] for side, v in figures.items()}


class TempFolder:
    """A folder of the benchmark's files, removed with them at the end."""

    def __enter__(self):
        self.path = tempfile.mkdtemp()
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
        return False
