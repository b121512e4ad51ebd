"""The staging file beside the output, the final move, and what every outcome leaves
on disk, also when the program is interrupted."""

import os
import resource
import signal
import stat
import subprocess
import time

import pytest

import runner
from rawhttp import Reply, ok

OLD = b"the output of an earlier run\n"
STALE = b"a staging file left behind by an earlier run, longer than the body\n" * 50
BODY = os.urandom(200_000) + b"end"


def part_of(out):
    return out.with_name(out.name + ".part")


# The failure lines of one attempt, and what failures before the body, a missing
# directory or a failed rename leave on disk, are checked at library level
# (tests/attempt_failures_test.cpp); a body cut short in the last of three
# attempts, whose staging file goes, in test_cli.py.


def nothing(out):
    pass


def old_file(out):
    out.write_bytes(OLD)


def read_only_file(out):
    out.write_bytes(OLD)
    out.chmod(0o444)


def empty_directory(out):
    out.mkdir()


def stale_part(out):
    out.write_bytes(OLD)
    part_of(out).write_bytes(STALE)


def read_only_stale_part(out):
    stale_part(out)
    part_of(out).chmod(0o444)


@pytest.mark.parametrize("before", [nothing, old_file, read_only_file, empty_directory, stale_part,
                                    read_only_stale_part])
def test_success_replaces_whatever_is_at_the_output(run_tiwo, raw_server, tmp_path, before):
    srv = raw_server([ok(BODY)])
    out = tmp_path / "out.bin"
    before(out)
    r = run_tiwo(srv.url("/f"), out)
    assert r.rc == 0
    assert out.is_file() and out.read_bytes() == BODY
    assert [p.name for p in tmp_path.iterdir()] == ["out.bin"]


@pytest.mark.parametrize("umask", [0o022, 0o077, 0o002])
def test_output_mode_follows_umask(run_tiwo, raw_server, tmp_path, umask):
    srv = raw_server([ok(b"x")])
    out = tmp_path / "out.bin"
    assert run_tiwo(srv.url("/f"), out, umask=umask).rc == 0
    assert stat.S_IMODE(out.stat().st_mode) == 0o666 & ~umask


def test_relative_output_path_is_taken_from_the_working_directory(run_tiwo, raw_server, tmp_path):
    srv = raw_server([ok(BODY)])
    (tmp_path / "sub dir").mkdir()
    r = run_tiwo(srv.url("/f"), "sub dir/\u00fc out.bin", cwd=tmp_path)
    assert r.rc == 0
    assert (tmp_path / "sub dir" / "\u00fc out.bin").read_bytes() == BODY
    assert [p.name for p in (tmp_path / "sub dir").iterdir()] == ["\u00fc out.bin"]


def long_relative_path():
    """Nested directories and a file name, about 300 characters in all: past
    the 260 that plain Windows paths stop at."""
    dirs = [f"directory {i:02} of a long output path" for i in range(9)]
    return os.path.join(*dirs, "out.bin"), os.path.join(*dirs)


@pytest.mark.parametrize("given", ["absolute", "relative"])
def test_an_output_path_of_any_length(run_tiwo, raw_server, tmp_path, given):
    srv = raw_server([ok(BODY), ok(OLD)])
    relative, dirs = long_relative_path()
    assert len(relative) >= 300
    (tmp_path / dirs).mkdir(parents=True)
    out = tmp_path / relative
    arg = out if given == "absolute" else relative
    # Written new, then replaced.
    for body in (BODY, OLD):
        r = run_tiwo(srv.url("/f"), arg, cwd=tmp_path)
        assert r.rc == 0
        assert out.read_bytes() == body
        assert [p.name for p in out.parent.iterdir()] == ["out.bin"]


VICTIM = b"a file elsewhere that a link at the staging path leads to\n"


def symlink_to_a_file(part, victim):
    part.symlink_to(victim)


def dangling_symlink(part, victim):
    part.symlink_to(victim.with_name("made-through-the-link"))


def hard_link(part, victim):
    part.hardlink_to(victim)


@pytest.mark.parametrize("plant", [symlink_to_a_file, dangling_symlink, hard_link])
def test_a_link_planted_at_the_staging_path_is_never_followed(run_tiwo, raw_server, tmp_path, plant):
    srv = raw_server([ok(BODY)])
    out = tmp_path / "out.bin"
    victim = tmp_path / "victim"
    victim.write_bytes(VICTIM)
    plant(part_of(out), victim)
    r = run_tiwo(srv.url("/f"), out)
    assert victim.read_bytes() == VICTIM and victim.stat().st_nlink == 1
    if runner.windows_program() and plant is not hard_link:
        # Wine follows a POSIX symbolic link in every delete, even of a handle
        # opened on the link itself; the program sees that and leaves the link
        # alone, so the staging file cannot be made. (Windows deletes a link
        # opened as a reparse point as itself.)
        assert r.rc == 1 and r.stderr.startswith(f"failed: open {part_of(out)}: "), r.stderr
        assert part_of(out).is_symlink()
        assert sorted(p.name for p in tmp_path.iterdir()) == ["out.bin.part", "victim"]
        return
    assert r.rc == 0
    assert out.read_bytes() == BODY
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.bin", "victim"]


# The body stalls after this many bytes, for a signal to arrive mid-body.
STALLED_AT = 60_000


def stalled_body(srv_factory, stall, then=b""):
    head = f"HTTP/1.1 200 OK\r\nContent-Length: {len(BODY)}\r\nConnection: close\r\n\r\n".encode()
    return srv_factory([Reply(head, BODY[:STALLED_AT], stall, then)])


def start(tiwo_bin, url, out, argv_prefix=()):
    return subprocess.Popen([*argv_prefix, str(tiwo_bin), url, str(out)], env=runner.clean_env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def eventually(check, seconds):
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def interrupt_mid_body(proc, part, sig):
    """Sends sig once the stalled body is on disk; returns (status, stdout, stderr)."""
    try:
        assert eventually(lambda: part.exists() and part.stat().st_size == STALLED_AT, 30), \
            "the body never reached the staging file"
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    return proc.returncode, out, err


# What the parent sees: POSIX, death by the signal. Windows, under Wine: Wine
# turns SIGINT into Ctrl+C, which the program ends with STATUS_CONTROL_C_EXIT
# (its low byte is the exit status Wine gives); other signals kill the process
# without a handler, and the staging file goes with its handle, which was
# opened to be deleted on close.
def interrupted_status(sig):
    if runner.windows_program() and sig == signal.SIGINT:
        return 0xC000013A & 0xFF
    return -sig


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=lambda s: signal.Signals(s).name)
def test_an_interruption_mid_body_removes_the_staging_file(raw_server, tiwo_bin, tmp_path, sig):
    srv = stalled_body(raw_server, 60.0)
    out = tmp_path / "out.bin"
    out.write_bytes(OLD)
    code, stdout, stderr = interrupt_mid_body(start(tiwo_bin, srv.url("/f"), out), part_of(out), sig)
    assert (code, stdout, stderr) == (interrupted_status(sig), b"", b"")
    assert out.read_bytes() == OLD
    # Under Wine the process's handles are closed just after it ends.
    assert eventually(lambda: not part_of(out).exists(), 5 if runner.windows_program() else 0)
    assert [p.name for p in tmp_path.iterdir()] == ["out.bin"]


def test_a_killed_windows_program_leaves_no_staging_file(raw_server, tiwo_bin, tmp_path):
    if not runner.windows_program():
        pytest.skip("POSIX offers nothing that removes a file when its process is killed")
    srv = stalled_body(raw_server, 60.0)
    out = tmp_path / "out.bin"
    out.write_bytes(OLD)
    code, _, _ = interrupt_mid_body(start(tiwo_bin, srv.url("/f"), out), part_of(out), signal.SIGKILL)
    assert code == -signal.SIGKILL
    assert out.read_bytes() == OLD
    assert eventually(lambda: not part_of(out).exists(), 5)


# nohup, or a job in the background: the parent ignores the signal, and so does the program.
def test_an_interruption_the_parent_ignores_is_ignored(raw_server, tiwo_bin, tmp_path):
    srv = stalled_body(raw_server, 2.0, BODY[STALLED_AT:])
    out = tmp_path / "out.bin"
    proc = start(tiwo_bin, srv.url("/f"), out, argv_prefix=("/bin/sh", "-c", 'trap "" HUP; exec "$0" "$@"'))
    code, stdout, stderr = interrupt_mid_body(proc, part_of(out), signal.SIGHUP)
    assert (code, stdout, stderr) == (0, b"", b"")
    assert out.read_bytes() == BODY
    assert [p.name for p in tmp_path.iterdir()] == ["out.bin"]


def test_two_runs_on_one_output_never_leave_a_partial_body(raw_server, tiwo_bin, tmp_path):
    # Each response takes about two seconds, in pieces: the second run starts
    # while the first is writing its staging file.
    pieces = [BODY[i:i + 40_000] for i in range(0, len(BODY), 40_000)]
    paced = [x for piece in pieces for x in (piece, 0.35)][:-1]
    head = f"HTTP/1.1 200 OK\r\nContent-Length: {len(BODY)}\r\nConnection: close\r\n\r\n".encode()
    srv = raw_server([Reply(head, *paced)])
    out = tmp_path / "out.bin"
    out.write_bytes(OLD)
    first = start(tiwo_bin, srv.url("/f"), out)
    second = None
    try:
        assert eventually(lambda: part_of(out).exists() and part_of(out).stat().st_size > 0, 30)
        second = start(tiwo_bin, srv.url("/f"), out)
        # Whichever run reports success, the output holds the whole body at that moment.
        runs = {first: None, second: None}
        while any(code is None for code in runs.values()):
            for proc in runs:
                if runs[proc] is None and proc.poll() is not None:
                    runs[proc] = proc.returncode
                    if proc.returncode == 0:
                        assert out.read_bytes() == BODY
            time.sleep(0.01)
        results = {proc: (proc.returncode, proc.stdout.read(), proc.stderr.read()) for proc in runs}
    finally:
        for proc in (first, second):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.communicate()
    assert results[first] == (0, b"", b""), results[first]
    code, stdout, stderr = results[second]
    assert (code, stdout) in ((0, b""), (1, b"")), results[second]
    if code == 1:
        assert stderr == f"failed: open {part_of(out)}: in use by another download\n".encode()
    assert out.read_bytes() == BODY
    assert [p.name for p in tmp_path.iterdir()] == ["out.bin"]


def test_a_file_size_limit_fails_the_write_like_a_full_disk(raw_server, tiwo_bin, tmp_path):
    srv = raw_server([ok(BODY)])
    out = tmp_path / "out.bin"
    out.write_bytes(OLD)
    limit = 100_000  # below the body, above the old output
    proc = subprocess.run([str(tiwo_bin), srv.url("/f"), str(out)], env=runner.clean_env(),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    assert (proc.returncode, proc.stdout, proc.stderr) == \
        (1, b"", f"failed: write {part_of(out)}: File too large\n".encode())
    assert out.read_bytes() == OLD
    assert [p.name for p in tmp_path.iterdir()] == ["out.bin"]
