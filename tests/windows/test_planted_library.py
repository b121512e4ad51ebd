"""No library planted beside tiwo.exe is ever loaded.

Installers start tiwo.exe from download folders, which hold whatever a
browser put there. Windows looks for a library in the program's folder first,
unless it is one of the system's known DLLs (KnownDLLs). So the program
imports only those, restricts the library search to the system folder
before any of its code runs, and loads crypt32 from the system folder when
it first needs it.

The attack as it is tried: a library whose entry point leaves a mark
(planted_library.dll, built with the test programs) beside a copy of the
program, under the names Windows would look for there: crypt32.dll, which
the program loads by name, and msasn1.dll, which crypt32 imports on Windows.
Wine is told to take those names from the planted files first
(WINEDLLOVERRIDES=...=n,b), as Windows searches. Only such names are
planted: Wine resolves its own system libraries' imports otherwise than
Windows does.

Run by scripts/test-windows (TIWO_WINE_DIR).
"""

import os
import re
import shutil
import subprocess

import pytest

import wine_programs as wine
from certs import Authority
from rawhttp import RawServer, ok

needs_wine = pytest.mark.skipif(not os.environ.get("TIWO_WINE_DIR"),
                                reason="runs from scripts/test-windows, which sets TIWO_WINE_DIR")

PLANTED = ("crypt32.dll", "msasn1.dll")
NATIVE_FIRST = ",".join(name[:-len(".dll")] for name in PLANTED) + "=n,b"
PLANTED_LIBRARY = wine.TEST_PROGRAMS / "planted_library.dll"
BODY = b"a body through a folder with planted libraries\n" * 100

# The known DLLs of Windows 10 (x64): the values of
# HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs
# (the entries that name WOW64 and ARM emulation modules left out: no 64-bit
# program imports them), as Microsoft's "Dynamic-link library search order"
# and "Dynamic-Link Library Security" describe the list. Windows maps each
# from the system folder whatever the search order. ntdll.dll is not among
# the values: the system maps it into every process before any other.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
    "ntdll.dll",
}


def imports_of(program):
    """The libraries the program's import table names, and the size of its
    delay-load import directory."""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(program)], check=True,
                          capture_output=True, text=True).stdout
    names = re.findall(r"^\s*DLL Name: (\S+)$", dump, re.M)
    delay = re.search(r"^Entry d [0-9a-f]+ ([0-9a-f]+) Delay Import Directory", dump, re.M)
    assert names and delay, "objdump -p gave no import table"
    return names, int(delay.group(1), 16)


def test_the_program_imports_only_known_dlls():
    names, delayed = imports_of(wine.TIWO_EXE)
    unknown = sorted(n for n in names if n.lower() not in KNOWN_DLLS)
    assert unknown == [], f"tiwo.exe imports libraries outside KnownDLLs: {unknown} (all: {names})"
    assert delayed == 0, "tiwo.exe has delay-loaded imports"


def planted_folder(tmp_path, program, names):
    folder = tmp_path / "Downloads"
    folder.mkdir()
    shutil.copy(program, folder)
    for name in names:
        shutil.copy(PLANTED_LIBRARY, folder / name)
    return folder


def marks(folder):
    return sorted(p.name for p in folder.glob("*.loaded"))


# tiwo.exe's hook, linked into a probe: a static initialiser that loads a
# library by name finds none beside the program; the same library by its
# full path loads and leaves its mark (so a missing mark means something).
@needs_wine
def test_the_search_is_restricted_before_any_initialiser_runs(tmp_path):
    folder = planted_folder(tmp_path, wine.TEST_PROGRAMS / "search_order_probe.exe", ["planted_library.dll"])
    r = wine.run(folder / "search_order_probe.exe", overrides="planted_library=n")
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["by name before main: not loaded", "by full path: loaded"]
    assert marks(folder) == ["planted_library.dll.loaded"]


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return Authority(tmp_path_factory.mktemp("ca"))


@needs_wine
@pytest.mark.parametrize("tls", [False, True], ids=["http", "https"])
def test_no_planted_library_is_loaded(tmp_path, ca, tls):
    folder = planted_folder(tmp_path, wine.TIWO_EXE, PLANTED)
    server = RawServer([ok(BODY)], tls_context=ca.server_context() if tls else None)
    try:
        out = tmp_path / "out.bin"
        r = wine.run(folder / "tiwo.exe", server.url("/file"), out, overrides=NATIVE_FIRST,
                     extra=ca.env if tls else None)
    finally:
        server.stop()
    assert marks(folder) == [], "a planted library's entry point ran inside tiwo.exe"
    assert (r.returncode, r.stderr) == (0, "")
    assert out.read_bytes() == BODY


# Without crypt32 (Wine told to have none, where today's program would not
# even start): an http download never needs it. (That an https hop then fails
# naming it cannot be seen this way: Wine's own random-number provider, which
# OpenSSL draws on, needs crypt32 too. tests/windows/crypt32_win_test.cpp
# holds the failure's line.)
@needs_wine
def test_an_http_download_never_needs_crypt32(tmp_path):
    server = RawServer([ok(BODY)])
    try:
        r = wine.run(wine.TIWO_EXE, server.url("/file"), tmp_path / "out.bin", overrides="crypt32=")
    finally:
        server.stop()
    assert (r.returncode, r.stderr) == (0, "")
    assert (tmp_path / "out.bin").read_bytes() == BODY
