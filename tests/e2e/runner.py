"""Runs the built tiwo binary with a clean environment and checks the stream rules
that hold for every run: stdout stays empty, stderr is empty on success, one
"failed: " line on failure, the usage line on wrong usage."""

import os
import subprocess
import time
from pathlib import Path
from typing import NamedTuple

USAGE = "usage: tiwo.exe <url> <outfile>\n"

# Variables that change what the program does; a run sees them only when a test sets them.
STEERING_VARS = (
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
    "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy", "REQUEST_METHOD",
    "SSL_CERT_FILE", "SSL_CERT_DIR",
)
# Passed through so a sanitizer build reports the way ctest asked it to.
PASSED_VARS = ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR")


class Result(NamedTuple):
    rc: int
    stdout: str
    stderr: str
    elapsed: float
    started: float  # time.monotonic() just before the start
    ended: float    # time.monotonic() right after the exit


def find_binary():
    """The binary under test: $TIWO_BIN, else a build in the source tree."""
    env = os.environ.get("TIWO_BIN")
    if env:
        return Path(env).resolve()
    top = Path(__file__).resolve().parents[2]
    for preset in ("release", "debug-asan"):
        candidate = top / "build" / preset / "tiwo"
        if candidate.exists():
            return candidate
    return None


def windows_program():
    """Whether the program under test is tiwo.exe under Wine (tests/windows/wine_e2e.py says so)."""
    return os.environ.get("TIWO_PROGRAM") == "windows"


def clean_env(extra=None):
    """A minimal environment; values of None in extra remove a variable."""
    env = {k: os.environ[k] for k in PASSED_VARS if k in os.environ}
    env.setdefault("PATH", "/usr/bin:/bin")
    for k, v in (extra or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def check_streams(r):
    """The console contract that every run must keep, whatever it is about."""
    assert r.stdout == "", f"stdout must stay empty, got {r.stdout!r}"
    if r.rc == 0:
        assert r.stderr == "", f"success must print nothing, got {r.stderr!r}"
    elif r.rc == 1:
        assert r.stderr.startswith("failed: ") and r.stderr.endswith("\n"), r.stderr
        assert r.stderr.count("\n") == 1 and "\r" not in r.stderr, repr(r.stderr)
    elif r.rc == 2:
        assert r.stderr == USAGE, repr(r.stderr)
    else:
        raise AssertionError(f"unexpected exit status {r.rc}, stderr {r.stderr!r}")


def run_argv(binary, argv, env=None, cwd=None, umask=-1, timeout=120):
    """Runs the binary with the given arguments (after the program name)."""
    started = time.monotonic()
    proc = subprocess.run(
        [str(binary), *[str(a) for a in argv]],
        env=clean_env(env), cwd=cwd, umask=umask, timeout=timeout,
        stdin=subprocess.DEVNULL, capture_output=True,
    )
    ended = time.monotonic()
    r = Result(proc.returncode,
               proc.stdout.decode("utf-8", "surrogateescape"),
               proc.stderr.decode("utf-8", "surrogateescape"),
               ended - started, started, ended)
    check_streams(r)
    return r


def run_tiwo(binary, url, out, env=None, extra_args=(), **kw):
    return run_argv(binary, [url, out, *extra_args], env=env, **kw)
