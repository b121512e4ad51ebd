"""Fixtures for driving the built tiwo binary against peers on loopback.

  tiwo_bin      path of the binary ($TIWO_BIN, else build/release or build/debug-asan)
  run_tiwo      run_tiwo(url, out, env=None, extra_args=(), cwd=None, umask=-1)
                -> Result(rc, stdout, stderr, elapsed, started, ended); the environment
                is clean (no proxy variables, no REQUEST_METHOD, no SSL_CERT_*) apart
                from what env adds; every run is checked against the console rules
  run_argv      run_argv([args...], env=None, cwd=None) for arbitrary command lines
  raw_server    raw_server(script, tls=False, cert="server", host="127.0.0.1")
                -> rawhttp.RawServer (see there); cert as in certs.Authority.server_context
  refused_url   http URL of a port that refuses connections
  ca            certs.Authority (session): .cert, .cert_dir, .env, .server_context(cert),
                .issue(name, cn, san) for further certificates
  nginx         nginxpeer.Nginx (session): .url(path, tls=False), .files, .log_entries()
"""

import pytest

import runner
from certs import Authority
from netutil import refusing_socket
from nginxpeer import Nginx
from rawhttp import RawServer


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "waits_out_a_limit: waits out one of the program's time limits (over 90 s)")


def pytest_collection_modifyitems(config, items):
    # The cases that wait out a time limit go first: with the suite distributed test by
    # test (--dist loadgroup), each worker starts one of them, and the rest of the suite
    # runs beside them.
    items.sort(key=lambda item: item.get_closest_marker("waits_out_a_limit") is None)


@pytest.fixture(scope="session")
def tiwo_bin():
    binary = runner.find_binary()
    if binary is None or not binary.exists():
        pytest.fail("tiwo binary not found: set TIWO_BIN or build build/release/tiwo")
    return binary


@pytest.fixture
def run_tiwo(tiwo_bin):
    def run(url, out, env=None, extra_args=(), **kw):
        return runner.run_tiwo(tiwo_bin, url, out, env=env, extra_args=extra_args, **kw)
    return run


@pytest.fixture
def run_argv(tiwo_bin):
    def run(argv, **kw):
        return runner.run_argv(tiwo_bin, argv, **kw)
    return run


@pytest.fixture(scope="session")
def ca(tmp_path_factory):
    return Authority(tmp_path_factory.mktemp("ca"))


@pytest.fixture
def raw_server(ca):
    servers = []

    def start(script, tls=False, cert="server", host="127.0.0.1"):
        ctx = ca.server_context(cert) if tls else None
        srv = RawServer(script, tls_context=ctx, host=host)
        servers.append(srv)
        return srv
    yield start
    for srv in servers:
        srv.stop()


@pytest.fixture
def refused_url():
    s = refusing_socket()
    yield f"http://127.0.0.1:{s.getsockname()[1]}"
    s.close()


@pytest.fixture(scope="session")
def nginx(tmp_path_factory, ca):
    peer = Nginx(tmp_path_factory.mktemp("nginx"), ca)
    yield peer
    peer.stop()
