"""Command line, attempt loop, exit status and the one line on stderr."""

import pytest

from rawhttp import Reply, ok, status
from runner import USAGE

# The program pauses 2 s after each failed attempt; allow for clock granularity.
PAUSE = 1.95


@pytest.mark.parametrize("argc", [0, 1])
def test_too_few_arguments_print_usage_and_touch_nothing(run_argv, raw_server, tmp_path, argc):
    srv = raw_server([ok(b"body")])
    argv = [srv.url("/f"), "out.bin"][:argc]
    r = run_argv(argv, cwd=tmp_path)
    assert (r.rc, r.stderr) == (2, USAGE)
    assert srv.connections == 0
    assert list(tmp_path.iterdir()) == []


def test_success_prints_nothing_ignores_extra_arguments_and_does_not_pause(
        run_tiwo, raw_server, tmp_path):
    srv = raw_server([ok(b"payload")])
    out = tmp_path / "out.bin"
    r = run_tiwo(srv.url("/f"), out, extra_args=["--ignored", "x", ""])
    assert (r.rc, r.stderr) == (0, "")
    assert out.read_bytes() == b"payload"
    assert srv.targets() == ["/f"]
    # No pause follows a success: a 2-second sleep after the body would show here.
    assert r.ended - srv.last_send < PAUSE


def test_three_failures_report_the_third_error_after_three_pauses(run_tiwo, raw_server, tmp_path):
    # The third attempt gets part of a body: the output stays as it was, and
    # the staging file (one left by an earlier run, then the attempt's own) goes.
    cut = Reply(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n", b"x" * 40_000)
    srv = raw_server([status(500), status(503), cut])
    out = tmp_path / "out.bin"
    out.write_bytes(b"the output of an earlier run\n")
    (tmp_path / "out.bin.part").write_bytes(b"a staging file left behind\n" * 2000)
    r = run_tiwo(srv.url("/f"), out)
    assert (r.rc, r.stderr) == (1, "failed: unexpected EOF\n")
    assert r.elapsed >= 6
    times = [q.time for q in srv.requests]
    assert len(times) == 3
    assert all(b - a >= PAUSE for a, b in zip(times, times[1:]))
    # The third pause comes before the report.
    assert r.ended - srv.last_send >= PAUSE
    assert out.read_bytes() == b"the output of an earlier run\n"
    assert [p.name for p in tmp_path.iterdir()] == ["out.bin"]


def test_first_failure_then_success_pauses_once(run_tiwo, raw_server, tmp_path):
    srv = raw_server([status(500), ok(b"second time lucky")])
    out = tmp_path / "out.bin"
    r = run_tiwo(srv.url("/f"), out)
    assert (r.rc, r.stderr) == (0, "")
    assert out.read_bytes() == b"second time lucky"
    assert len(srv.requests) == 2
    assert srv.requests[1].time - srv.requests[0].time >= PAUSE
