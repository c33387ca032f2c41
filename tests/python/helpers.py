"""Shared helpers of the module's Python tests."""

import os
import subprocess
import sys
import textwrap


def close_quietly(connection):
    """Closes connection for a clean-up, whether or not the test closed it already."""
    try:
        connection.close()
    except connection.InterfaceError:
        pass


def run_python(code, env=None):
    """Runs code in a fresh interpreter (the one running the tests) that imports the module from
    the same place; returns (exit status, stdout, stderr)."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    if env:
        full_env.update(env)
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=full_env,
        universal_newlines=True,
        timeout=120,
    )
    return proc.returncode, proc.stdout, proc.stderr
