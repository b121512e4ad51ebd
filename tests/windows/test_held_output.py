"""An old output that a scanner holds open while tiwo.exe replaces it.

Antivirus scanners and indexers open freshly written files, sharing reading,
writing and deleting. The program renames with POSIX semantics first
(SetFileInformationByHandle with FileRenameInfoEx, REPLACE_IF_EXISTS |
POSIX_SEMANTICS), which Windows 10 1607 and later take on NTFS: the held
output is replaced, and the holder keeps reading the old data. Wine 8
refuses that rename (ERROR_INVALID_PARAMETER), so under Wine the program
falls back to the classic rename, which fails on a held file with
ERROR_ACCESS_DENIED ("Access denied." in Wine's words), as it always did:
every attempt fails, the old output stays as it was, and the staging file
stays with the whole body (a failed move keeps the only complete copy). This case holds that fallback; the POSIX
path itself cannot be seen under Wine (tests/windows/files_win_test.cpp
holds both, by what the system takes).

Run by scripts/test-windows (TIWO_WINE_DIR).
"""

import os
import subprocess

import pytest

import wine_programs as wine
from rawhttp import RawServer, ok

pytestmark = pytest.mark.skipif(not os.environ.get("TIWO_WINE_DIR"),
                                reason="runs from scripts/test-windows, which sets TIWO_WINE_DIR")

OLD = b"the old output\n"
BODY = b"the new output\n" * 1000


def test_an_output_a_scanner_holds_stays_when_the_system_cannot_replace_it(tmp_path):
    out = tmp_path / "out.bin"
    out.write_bytes(OLD)
    server = RawServer([ok(BODY)])
    # The holder runs in the prefix the program runs in (no test CA: "plain"),
    # under the same Wine server, which keeps the share modes.
    holder = subprocess.Popen([str(wine.WINE_RUN), str(wine.TEST_PROGRAMS / "tiwo_win_tests.exe"), "--hold",
                               wine.windows_path(out)],
                              env=wine.wine_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"held\n"
        r = wine.run(wine.TIWO_EXE, server.url("/file"), out)
        held, _ = holder.communicate(b"", timeout=60)
    finally:
        server.stop()
        if holder.poll() is None:
            holder.kill()
            holder.wait()
    part = tmp_path / "out.bin.part"
    assert r.returncode == 1
    # Wine's text for ERROR_ACCESS_DENIED.
    assert r.stderr == f"failed: rename {out}.part {out}: Access denied.\n", r.stderr
    # Every attempt fetched the whole body; none replaced the output.
    assert len(server.requests) == 3
    assert held == OLD
    assert out.read_bytes() == OLD
    assert part.read_bytes() == BODY
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.bin", "out.bin.part"]
