"""Links as people paste them and servers send them: a "%" that starts no escape sent
as written, the last "@" before the host ending the user information (in a URL and in
a proxy setting), nothing after the first "#" judged or sent, a password never on the
screen whatever the form, an IPv6 zone refused by name, and a redirect whose body
only the connection's end delimits followed at once.

The forms and their exact readings are in the library tests (tests/uri/url_test.cpp);
these cases hold the built program to them. A failing run costs three attempts and
their pauses: the failure lines are one case each, run in parallel."""

import base64

import pytest

from rawhttp import Reply, ok, redirect

UA = "veltara-installer/1.0"
BODY = b"links as pasted\n"


def basic(credentials):
    return "Basic " + base64.b64encode(credentials.encode()).decode()


@pytest.mark.parametrize("link, target", [
    ("/dl/100%/setup.exe?off=50%&code=%zz", "/dl/100%/setup.exe?off=50%&code=%zz"),
    ("/start?v=1#top%zz [x] {y} %", "/start?v=1"),
], ids=["stray-percent", "fragment-not-judged"])
def test_link_as_pasted_goes_out_as_written(run_tiwo, raw_server, tmp_path, link, target):
    srv = raw_server({target: ok(BODY)})
    out = tmp_path / "out"
    assert run_tiwo(srv.url(link), out).rc == 0
    assert srv.targets() == [target]
    assert out.read_bytes() == BODY


def test_location_as_sent_is_followed(run_tiwo, raw_server, tmp_path):
    srv = raw_server({"/a/start": redirect(302, b"next?off=50%#%zz [x]"), "/a/next?off=50%": ok(BODY)})
    out = tmp_path / "out"
    assert run_tiwo(srv.url("/a/start"), out).rc == 0
    assert srv.targets() == ["/a/start", "/a/next?off=50%"]
    assert out.read_bytes() == BODY


def test_password_with_at_goes_to_the_host_after_the_last_at(run_tiwo, raw_server, tmp_path):
    srv = raw_server([ok(BODY)])
    out = tmp_path / "out"
    assert run_tiwo(srv.url("/f", userinfo="user:p@ss@"), out).rc == 0
    [req] = srv.requests
    assert req.header("Host") == [f"127.0.0.1:{srv.port}"]
    assert req.header("Authorization") == [basic("user:p@ss")]


def test_proxy_password_with_at(run_tiwo, raw_server, tmp_path):
    """The proxy is what follows the last "@" of the setting, with or without a scheme."""
    proxy = raw_server([ok(BODY)])
    out = tmp_path / "out"
    for setting in (f"http://u:p@ss@127.0.0.1:{proxy.port}", f"u:p@ss@127.0.0.1:{proxy.port}"):
        assert run_tiwo("http://files.example/x", out, env={"HTTP_PROXY": setting}).rc == 0
    assert [r.target for r in proxy.requests] == ["http://files.example/x"] * 2
    assert [r.header("Proxy-Authorization") for r in proxy.requests] == [[basic("u:p@ss")]] * 2


@pytest.mark.parametrize("url, env, line", [
    ("http:///u:s3cret@example.test/x", {},
     'failed: Get "http:///u:***@example.test/x": no host in request URL\n'),
    ("http://files.example/x", {"HTTP_PROXY": "//u:s3cret@proxy.example:3128"},
     'failed: Get "http://files.example/x": proxyconnect tcp: invalid proxy setting '
     '"//u:***@proxy.example:3128": no host\n'),
    ("http://files.example/x", {"HTTP_PROXY": "http:///u:s3cret@proxy.example:3128"},
     'failed: Get "http://files.example/x": proxyconnect tcp: invalid proxy setting '
     '"http:///u:***@proxy.example:3128": no host\n'),
    ("http://[fe80::1%25eth0]/x", {},
     'failed: parse "http://[fe80::1%25eth0]/x": unsupported IPv6 zone identifier "%25eth0" in host\n'),
], ids=["empty-authority", "proxy-without-scheme", "proxy-empty-authority", "ipv6-zone"])
def test_failure_lines_hide_the_password_and_name_the_cause(run_tiwo, tmp_path, url, env, line):
    r = run_tiwo(url, tmp_path / "out", env=env)
    assert (r.rc, r.stderr) == (1, line)
    assert "s3cret" not in r.stderr


def test_redirect_ended_by_the_connection_is_followed_at_once(run_tiwo, raw_server, tmp_path):
    """301, Connection: close, no length, and the socket kept open: the body can never
    leave the connection fit for reuse, so the client follows at once rather than
    waiting for the server to close (the body's silence limit is 15 minutes)."""
    head = b"HTTP/1.1 301 Moved Permanently\r\nLocation: /b\r\nConnection: close\r\n\r\nmoved"
    srv = raw_server({"/a": Reply(head, close=False), "/b": ok(BODY)})
    out = tmp_path / "out"
    r = run_tiwo(srv.url("/a"), out, timeout=60)
    assert r.rc == 0 and out.read_bytes() == BODY
    assert srv.targets() == ["/a", "/b"]
