"""The failure line on a real console: tiwo.exe under Wine with its standard
streams on a pseudo-terminal (made by script(1)).

Wine makes the standard handles of a program started from a terminal into
console handles (GetConsoleMode succeeds on them; on a pipe or a file it
fails), and renders what is written to the console on that terminal. The
console's output code page is an OEM one (437), so UTF-8 bytes written with
WriteFile would come out garbled there: a non-ASCII path arriving intact shows
that the line went out as wide text through WriteConsoleW.

Run by scripts/test-windows, which sets TIWO_WINE_DIR (the Wine prefixes that
tests/windows/wine-run runs programs in).
"""

import os
import re
import shlex
import shutil
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parents[2]
WINE_RUN = TOP / "tests" / "windows" / "wine-run"
WIN_TESTS = TOP / "build" / "windows-tests" / "tiwo_win_tests.exe"
TIWO_EXE = TOP / "build" / "windows-release" / "tiwo.exe"

# Cursor and erase sequences that Wine's console writes to the terminal.
TERMINAL_CONTROL = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r")

pytestmark = [
    pytest.mark.skipif(shutil.which("script") is None,
                       reason="script(1) from util-linux is needed to give Wine a terminal"),
    pytest.mark.skipif(not os.environ.get("TIWO_WINE_DIR"),
                       reason="runs from scripts/test-windows, which sets TIWO_WINE_DIR"),
]


def on_terminal(argv, cwd, timeout=120):
    """Runs argv with stdin, stdout and stderr on a fresh pseudo-terminal, 500
    columns wide so that no line wraps. Returns (exit status, what the terminal
    showed, without control sequences)."""
    command = "stty cols 500 rows 50; exec " + shlex.join(str(a) for a in argv)
    # A clean environment, as the e2e suite gives the program: no proxy or
    # trust variables from the caller.
    env = {k: os.environ[k] for k in ("PATH", "HOME", "TMPDIR", "TIWO_WINE_DIR", "WINEDLLOVERRIDES")
           if k in os.environ}
    env.update(LC_ALL="C.UTF-8", WINEDEBUG="-all")
    proc = subprocess.run(["script", "-qfec", command, "/dev/null"], cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return proc.returncode, TERMINAL_CONTROL.sub("", proc.stdout.decode("utf-8", "replace"))


def windows_path(path):
    """The path as Windows programs under Wine name it."""
    env = dict(os.environ, WINEPREFIX=os.path.join(os.environ["TIWO_WINE_DIR"], "plain"), WINEDEBUG="-all")
    return subprocess.run(["winepath", "-w", str(path)], env=env, check=True, capture_output=True,
                          text=True).stdout.strip()


class _Body(BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


@pytest.fixture
def origin():
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Body)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/file"
    server.shutdown()
    server.server_close()


def test_standard_error_on_a_terminal_is_a_console_under_wine(tmp_path):
    rc, shown = on_terminal([WINE_RUN, WIN_TESTS, "--stderr-is-console"], tmp_path)
    assert rc == 0, f"GetConsoleMode failed on standard error on a terminal: {shown!r}"
    # The same program with standard error on a file: no console.
    rc, _ = on_terminal(["sh", "-c", '"$0" "$@" 2>err', WINE_RUN, WIN_TESTS, "--stderr-is-console"], tmp_path)
    assert rc == 1


def test_failure_line_reaches_the_console_and_the_terminal_intact(origin, tmp_path):
    # The staging file cannot be made in a folder that does not exist: the
    # failure line names the path as given, letters from three scripts and a
    # character outside the Basic Multilingual Plane (a surrogate pair in
    # UTF-16) among it.
    shown_intact = "b\u00fccher-\u4f8b-\u20ac"
    name = shown_intact + "-\U0001f4e6"
    cells = tmp_path / "cells.txt"
    # tiwo.exe runs on the console of a parent that reads the console's cells
    # back once it has exited.
    rc, shown = on_terminal([WINE_RUN, WIN_TESTS, "--read-console", windows_path(cells), "--",
                             windows_path(TIWO_EXE), origin, f"{name}/file.bin"], tmp_path)
    assert rc == 1, shown

    # What the program wrote, as the console holds it.
    line = cells.read_text(encoding="utf-8")
    assert line.startswith(f"failed: open {name}/file.bin.part: "), repr(line)
    assert line.count("\n") == 1 and line.endswith("\n"), repr(line)
    # What the terminal showed. Wine's console turns each half of a surrogate
    # pair into U+FFFD on its way to the terminal, so only the rest of the
    # name is expected there as it is.
    lines = [x for x in shown.split("\n") if x.startswith("failed: ")]
    assert len(lines) == 1, repr(shown)
    assert lines[0].startswith(f"failed: open {shown_intact}-"), repr(lines[0])
    assert lines[0].endswith(line[line.index("/file.bin.part: "):].rstrip("\n")), repr(lines[0])
    assert not (tmp_path / name).exists()
