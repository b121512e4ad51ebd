"""Running the Windows programs under Wine from the Windows-only end-to-end
cases (tests/windows/test_*.py), as scripts/test-windows sets them up: the
prefixes in TIWO_WINE_DIR, each program started through tests/windows/wine-run.
"""

import os
import subprocess
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
WINE_RUN = TOP / "tests" / "windows" / "wine-run"
TIWO_EXE = TOP / "build" / "windows-release" / "tiwo.exe"
TEST_PROGRAMS = TOP / "build" / "windows-tests"

# The e2e suite's peers and certificate authority serve these cases too.
sys.path.insert(0, str(TOP / "tests" / "e2e"))

# No Mono or Gecko (as scripts/test-windows sets it).
BASE_OVERRIDES = "mscoree,mshtml="


def wine_env(overrides="", extra=None):
    """A clean environment for a Windows program: no proxy or trust variables
    from the caller; WINEDLLOVERRIDES with the given overrides added."""
    env = {k: os.environ[k] for k in ("PATH", "HOME", "TMPDIR", "TIWO_WINE_DIR") if k in os.environ}
    env.update(LC_ALL="C.UTF-8", WINEDEBUG="-all",
               WINEDLLOVERRIDES=BASE_OVERRIDES + (";" + overrides if overrides else ""))
    env.update(extra or {})
    return env


def run(program, *args, overrides="", extra=None, cwd=None, timeout=120):
    """Runs a Windows program through wine-run; returns the CompletedProcess
    (text output)."""
    return subprocess.run([str(WINE_RUN), str(program), *[str(a) for a in args]],
                          env=wine_env(overrides, extra), cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)


def windows_path(path, prefix="plain"):
    """The path as Windows programs under Wine name it."""
    env = dict(os.environ, WINEPREFIX=os.path.join(os.environ["TIWO_WINE_DIR"], prefix), WINEDEBUG="-all")
    return subprocess.run(["winepath", "-w", str(path)], env=env, check=True, capture_output=True,
                          text=True).stdout.strip()
