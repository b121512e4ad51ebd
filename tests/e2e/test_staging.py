"""The staging file beside the output, the final move, and what every outcome leaves
on disk."""

import os
import stat

import pytest

from rawhttp import Reply, ok, status

OLD = b"the output of an earlier run\n"
STALE = b"a staging file left behind by an earlier run, longer than the body\n" * 50
BODY = os.urandom(200_000) + b"end"


def part_of(out):
    return out.with_name(out.name + ".part")


# Each case gives (url, expected stderr or its prefix, whether the staging file survives).
def unparsable(srv_factory, refused):
    return "http://exa mple.test/p#frag", 'failed: parse "http://exa mple.test/p": ', True


def refused_connection(srv_factory, refused):
    return refused + "/f", f'failed: Get "{refused}/f": ', True


def not_found(srv_factory, refused):
    return srv_factory([status(404, b"no such file")]).url("/f"), "failed: HTTP 404\n", True


def cut_short(srv_factory, refused):
    head = b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n"
    srv = srv_factory([Reply(head, BODY[:40_000])])
    return srv.url("/f"), "failed: unexpected EOF\n", False


@pytest.mark.parametrize("case", [unparsable, refused_connection, not_found, cut_short])
def test_failed_attempts_leave_the_output_alone(run_tiwo, raw_server, refused_url, tmp_path, case):
    out = tmp_path / "out.bin"
    out.write_bytes(OLD)
    part_of(out).write_bytes(STALE)
    url, expected, part_survives = case(raw_server, refused_url)
    r = run_tiwo(url, out)
    assert r.rc == 1
    if expected.endswith("\n"):
        assert r.stderr == expected
    else:
        assert r.stderr.startswith(expected) and len(r.stderr) > len(expected) + 1, r.stderr
    assert out.read_bytes() == OLD
    if part_survives:  # failures before the body is opened do not touch the staging file
        assert part_of(out).read_bytes() == STALE
    else:
        assert not part_of(out).exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == \
        sorted({"out.bin", "out.bin.part"} if part_survives else {"out.bin"})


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


@pytest.mark.parametrize("before", [nothing, old_file, read_only_file, empty_directory, stale_part])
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


def test_missing_directory_fails_to_open_and_creates_nothing(run_tiwo, raw_server, tmp_path):
    srv = raw_server([ok(BODY)])
    out = tmp_path / "missing" / "out.bin"
    r = run_tiwo(srv.url("/f"), out)
    prefix = f"failed: open {out}.part: "
    assert r.rc == 1 and r.stderr.startswith(prefix) and len(r.stderr) > len(prefix) + 1
    assert list(tmp_path.iterdir()) == []
    assert len(srv.requests) == 3


def test_failed_rename_leaves_the_complete_staging_file(run_tiwo, raw_server, tmp_path):
    srv = raw_server([ok(BODY)])
    out = tmp_path / "out.bin"
    out.mkdir()
    (out / "keep").write_bytes(OLD)
    r = run_tiwo(srv.url("/f"), out)
    prefix = f"failed: rename {out}.part {out}: "
    assert r.rc == 1 and r.stderr.startswith(prefix) and len(r.stderr) > len(prefix) + 1
    assert part_of(out).read_bytes() == BODY
    assert [p.name for p in out.iterdir()] == ["keep"]
    assert (out / "keep").read_bytes() == OLD


def test_relative_output_path_is_taken_from_the_working_directory(run_tiwo, raw_server, tmp_path):
    srv = raw_server([ok(BODY)])
    (tmp_path / "sub dir").mkdir()
    r = run_tiwo(srv.url("/f"), "sub dir/\u00fc out.bin", cwd=tmp_path)
    assert r.rc == 0
    assert (tmp_path / "sub dir" / "\u00fc out.bin").read_bytes() == BODY
    assert [p.name for p in (tmp_path / "sub dir").iterdir()] == ["\u00fc out.bin"]
