"""Connection set-up seen from outside: a name with addresses in both
families, one of which is dead (refusing, or swallowing connection attempts).
The download must go through on the first attempt, without waiting for the
dead family."""

import pytest

import runner
from netns import Netns, private_hosts
from rawhttp import ok


@pytest.fixture(scope="module")
def dial_ns(tmp_path_factory):
    n = Netns(tmp_path_factory.mktemp("dialns"))
    yield n
    n.close()


def hosted(tmp_path, tiwo_bin, hosts_text):
    """The program behind a wrapper that gives it its own hosts file."""
    hosts = tmp_path / "hosts"
    hosts.write_text(hosts_text)
    wrapper = tmp_path / "tiwo"
    argv = " ".join(f"'{a}'" for a in private_hosts([tiwo_bin], hosts))
    wrapper.write_text(f'#!/bin/sh\nexec {argv} "$@"\n')
    wrapper.chmod(0o755)
    return wrapper


@pytest.mark.parametrize("name, hosts, listen", [
    ("localhost", "127.0.0.1 localhost\n::1 localhost\n", "127.0.0.1"),
    ("localhost", "::1 localhost\n127.0.0.1 localhost\n", "127.0.0.1"),
    ("localhost", "127.0.0.1 localhost\n::1 localhost\n", "::1"),
    ("dual.test", "{blackhole} dual.test\n::1 dual.test\n", "::1"),
    ("dual.test", "::1 dual.test\n{blackhole} dual.test\n", "::1"),
], ids=["v6-refused", "v6-first-refused", "v4-refused", "v4-swallowed", "v6-first-v4-swallowed"])
def test_a_dead_family_does_not_hold_up_the_download(tmp_path, tiwo_bin, raw_server, dial_ns,
                                                     name, hosts, listen):
    srv = raw_server([ok(b"both families")], host=listen)
    program = hosted(tmp_path, tiwo_bin, hosts.format(blackhole=dial_ns.blackhole_ip))
    out = tmp_path / "out"
    r = runner.run_tiwo(program, f"http://{name}:{srv.port}/file", out)
    assert r.rc == 0, r.stderr
    assert out.read_bytes() == b"both families"
    assert srv.connections == 1
    # A failed first attempt would have cost a 2-second pause before the request
    # (measured to the request: a loaded machine or a sanitizer's exit adds time after it).
    assert srv.requests[0].time - r.started < 2.0
