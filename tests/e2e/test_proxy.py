"""Downloads through proxies: squid (with and without basic authentication), squid
behind stunnel as an https proxy, dante and microsocks as SOCKS5 proxies, and a
recording proxy for the exact bytes, the exclusion list and the environment rules.
Each real proxy refuses once, run to failure: squid a tunnel without credentials,
dante a target that refuses, stunnel by a certificate the program does not trust.
The failure lines of the other refusals and of unusable settings are checked on one
attempt in tests/attempt_failures_test.cpp, where a failure costs no attempt pauses.

The origin is nginx in a network namespace (a loopback target never goes through a
proxy). The program runs in a mount namespace whose /etc/hosts maps origin.test and
its subdomains to the origin, so hops that go direct resolve without the network.
"""

import base64
import uuid

import pytest

import runner
from netns import Netns, private_hosts
from proxypeers import (FILES, PASSWORD, USER, Dante, Microsocks, Origin,
                        Recorder, Squid, Stunnel, hosts_file)
from rawhttp import ok

UA = "veltara-installer/1.0"
CREDS = f"{USER}:{PASSWORD.replace(':', '%3A')}@"  # the password holds a colon
LEAKY = "tiwo:secret-pw@"                          # a password no error text may show


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


@pytest.fixture(scope="session")
def ns(tmp_path_factory):
    n = Netns(tmp_path_factory.mktemp("netns"))
    yield n
    n.close()


@pytest.fixture(scope="session")
def origin(tmp_path_factory, ns, ca):
    return Origin(tmp_path_factory.mktemp("origin"), ns, ca)  # stopped with the namespace


@pytest.fixture(scope="session")
def squid(ns, origin):
    peer = Squid(ns)
    yield peer
    peer.stop()


@pytest.fixture(scope="session")
def dante(tmp_path_factory, ns, origin):
    peer = Dante(tmp_path_factory.mktemp("dante"), ns)
    yield peer
    peer.stop()


@pytest.fixture(scope="session")
def microsocks(tmp_path_factory, ns, origin):
    peer = Microsocks(tmp_path_factory.mktemp("microsocks"), ns)
    yield peer
    peer.stop()


@pytest.fixture(scope="session")
def stunnel(tmp_path_factory, squid, ca):
    """An https proxy: TLS with the loopback certificate in front of squid's
    authenticating port."""
    peer = Stunnel(tmp_path_factory.mktemp("stunnel"), squid.auth_port, ca.server_cert, ca.server_key)
    yield peer
    peer.stop()


@pytest.fixture
def recorder(ns, origin):
    made = []

    def start(behaviour=None):
        r = Recorder(ns.ip, behaviour)
        made.append(r)
        return r
    yield start
    for r in made:
        r.stop()


@pytest.fixture(scope="session")
def hosted_tiwo(tmp_path_factory, tiwo_bin, ns):
    """The program behind a wrapper that gives it the private hosts file."""
    d = tmp_path_factory.mktemp("hosted")
    hosts = hosts_file(d, ns.ip)
    wrapper = d / "tiwo"
    argv = " ".join(f"'{a}'" for a in private_hosts([tiwo_bin], hosts))
    wrapper.write_text(f'#!/bin/sh\nexec {argv} "$@"\n')
    wrapper.chmod(0o755)
    return wrapper


@pytest.fixture
def run(hosted_tiwo, ca, tmp_path):
    """run(url, **env) -> (Result, output bytes or None); the test authority is trusted
    unless SSL_CERT_FILE is given as None."""
    def go(url, **env):
        out = tmp_path / "out"
        if out.exists():
            out.unlink()
        r = runner.run_tiwo(hosted_tiwo, url, out, env={**ca.env, **env})
        return r, (out.read_bytes() if out.exists() else None)
    return go


def marked(scheme, host="origin.test", name="small.txt"):
    """A URL of an origin file, with a marker that finds its log entries."""
    m = uuid.uuid4().hex
    return f"{scheme}://{host}/files/{name}?m={m}", m


def failure(url, cause):
    return f'failed: Get "{url}": {cause}\n'


# ---------------------------------------------------------------------------
# Real proxies.

@pytest.mark.parametrize("port, creds, scheme, expect", [
    ("open_port", "", "http", "ok"),
    ("open_port", "", "https", "ok"),
    ("auth_port", CREDS, "http", "ok"),
    ("auth_port", CREDS, "https", "ok"),
    ("auth_port", "", "https", "Proxy Authentication Required"),
])
def test_squid(run, squid, origin, port, creds, scheme, expect):
    url, m = marked(scheme, name="random.bin")
    proxy = f"http://{creds}127.0.0.1:{getattr(squid, port)}"
    before = squid.log_size()
    r, saved = run(url, **{f"{scheme.upper()}_PROXY": proxy})
    if expect != "ok":
        assert r.rc == 1
        assert r.stderr == (expect if expect.startswith("failed") else failure(url, expect))
        assert origin.log_entries(m, 0) == []
        return
    assert r.rc == 0 and saved == FILES["random.bin"]
    [entry] = origin.log_entries(m)
    assert entry["host"] == "origin.test" and entry["user_agent"] == UA
    user = USER if creds else "-"
    if scheme == "http":
        assert squid.log_since(before, 1) == [("TCP_MISS/200", "GET", url, user)]
    else:
        assert squid.log_since(before, 1) == [("TCP_TUNNEL/200", "CONNECT", "origin.test:443", user)]


@pytest.mark.parametrize("scheme, proxy_host", [
    ("http", "127.0.0.1"), ("https", "127.0.0.1"), ("https", "localhost")])
def test_https_proxy(run, stunnel, squid, origin, scheme, proxy_host):
    """stunnel in front of squid: TLS to the proxy, and for https TLS inside TLS. The
    proxy's certificate is checked against its IP address or name."""
    url, m = marked(scheme, name="random.bin")
    before = squid.log_size()
    r, saved = run(url, **{f"{scheme.upper()}_PROXY": f"https://{CREDS}{proxy_host}:{stunnel.port}"})
    assert r.rc == 0 and saved == FILES["random.bin"]
    assert len(origin.log_entries(m)) == 1
    method = "GET" if scheme == "http" else "CONNECT"
    assert [(e[1], e[3]) for e in squid.log_since(before, 1)] == [(method, USER)]


@pytest.mark.parametrize("peer, proxy_scheme, url_scheme, host", [
    ("dante", "socks5", "http", "origin.test"),
    ("dante", "socks5h", "https", "origin.test"),
    ("dante", "socks5", "https", "ns-ip"),
    ("microsocks", "socks5", "https", "origin.test"),
    ("microsocks", "socks5h", "http", "ns-ip"),
])
def test_socks(request, run, ns, origin, peer, proxy_scheme, url_scheme, host):
    socks = request.getfixturevalue(peer)
    creds = CREDS if peer == "microsocks" else ""
    host = ns.ip if host == "ns-ip" else host
    url, m = marked(url_scheme, host=host)
    r, saved = run(url, **{f"{url_scheme.upper()}_PROXY": f"{proxy_scheme}://{creds}127.0.0.1:{socks.port}"})
    assert r.rc == 0 and saved == FILES["small.txt"]
    [entry] = origin.log_entries(m)
    assert entry["host"] == host


def test_socks_refusal(run, ns, dante):
    url = f"https://{ns.ip}:81/files/small.txt"  # nothing listens on port 81
    r, saved = run(url, HTTPS_PROXY=f"socks5://127.0.0.1:{dante.port}")
    assert (r.rc, r.stderr, saved) == (1, failure(url, "SOCKS5 proxy: connection refused"), None)


# ---------------------------------------------------------------------------
# The bytes a proxy receives.

@pytest.mark.parametrize("host, creds, authority", [
    ("origin.test", "", "origin.test:443"),
    ("origin.test:443", CREDS, "origin.test:443"),
    ("ns-ip", "", "ns-ip:443"),
    ("Bücher.ORIGIN.test", "", "xn--bcher-kva.origin.test:443"),
])
def test_connect_head(run, recorder, ns, origin, host, creds, authority):
    rec = recorder()
    host, authority = (x.replace("ns-ip", ns.ip) for x in (host, authority))
    url, m = marked("https", host=host)
    r, saved = run(url, HTTPS_PROXY=rec.url(userinfo=creds))
    assert r.rc == 0 and saved == FILES["small.txt"]
    auth = f"Proxy-Authorization: {basic(USER, PASSWORD)}\r\n" if creds else ""
    assert [x.data for x in rec.records] == [
        f"CONNECT {authority} HTTP/1.1\r\nHost: {authority}\r\n{auth}\r\n".encode()]
    [entry] = origin.log_entries(m)
    assert entry["proxy_authorization"] == "-"  # it stays with the proxy


def test_absolute_form_head(run, recorder, origin):
    """Proxy-Authorization is the last field; the URL's own user information goes
    into Authorization and not into the request target."""
    rec = recorder()
    m = uuid.uuid4().hex
    url = f"http://alice:pw@origin.test:8080/files/small.txt?m={m}#frag"
    r, saved = run(url, HTTP_PROXY=rec.url(userinfo=CREDS))
    assert r.rc == 0 and saved == FILES["small.txt"]
    assert [x.data for x in rec.records] == [(
        f"GET http://origin.test:8080/files/small.txt?m={m} HTTP/1.1\r\n"
        f"Host: origin.test:8080\r\n"
        f"User-Agent: {UA}\r\n"
        f"Authorization: {basic('alice', 'pw')}\r\n"
        f"Accept-Encoding: gzip\r\n"
        f"Proxy-Authorization: {basic(USER, PASSWORD)}\r\n\r\n").encode()]


@pytest.mark.parametrize("host, request_tail", [
    ("origin.test", b"\x03\x0borigin.test\x00\x50"),
    ("ns-ip", b"\x01ns-ip\x00\x50"),
    ("[fd00::77]", b"\x04" + bytes.fromhex("fd00" + "0" * 24 + "0077") + b"\x00\x50"),
], ids=["name", "ipv4", "ipv6"])
@pytest.mark.parametrize("creds", ["", CREDS], ids=["anonymous", "password"])
@pytest.mark.parametrize("scheme", ["socks5", "socks5h"])
def test_socks_bytes(run, recorder, ns, origin, scheme, creds, host, request_tail):
    """One method offered, never both; a name goes to the proxy as a name. The
    recorder sends every target to the origin, whatever its address."""
    rec = recorder()
    if host == "ns-ip":
        host, request_tail = ns.ip, request_tail.replace(b"ns-ip", bytes(map(int, ns.ip.split("."))))
    url, m = marked("http", host=host)
    r, saved = run(url, HTTP_PROXY=rec.url(scheme, userinfo=creds))
    assert r.rc == 0 and saved == FILES["small.txt"]
    [x] = rec.records
    assert x.greeting == (b"\x05\x01\x02" if creds else b"\x05\x01\x00")
    secret = PASSWORD.encode()
    assert x.auth == (b"\x01\x04" + USER.encode() + bytes([len(secret)]) + secret if creds else b"")
    assert x.request == b"\x05\x01\x00" + request_tail
    assert origin.log_entries(m)[0]["request"].startswith("GET /files/")


# ---------------------------------------------------------------------------
# Which hops go through the proxy.

@pytest.mark.parametrize("no_proxy, host, via_proxy", [
    (".origin.test", "origin.test", True),
    (".origin.test", "a.origin.test", False),
    ("*.origin.test", "origin.test", True),
    ("*.origin.test", "b.a.origin.test", False),
    ("origin.test", "origin.test", False),
    ("origin.test", "a.origin.test", False),
    ("ORIGIN.TEST:8080", "origin.test:8080", False),
    ("origin.test:8080", "origin.test", True),       # port 80 is not 8080
    ("origin.test:80", "origin.test", False),        # the scheme's default counts
    ("other.test, ,  Origin.Test ", "a.origin.test", False),
    ("other.test,*", "origin.test", False),
    ("10.77.0.0/16", "ns-ip", False),
    ("10.77.0.0/16", "origin.test", True),           # ranges match IP literals only
    ("ns-ip:8080", "ns-ip", True),
    ("ns-ip", "ns-ip:8080", False),
    ("rigin.test", "origin.test", True),             # whole labels only
    ("bücher.origin.test", "xn--bcher-kva.origin.test", False),
])
def test_exclusion_list(run, recorder, ns, origin, no_proxy, host, via_proxy):
    rec = recorder()
    host, no_proxy = host.replace("ns-ip", ns.ip), no_proxy.replace("ns-ip", ns.ip)
    url, m = marked("http", host=host)
    r, saved = run(url, HTTP_PROXY=rec.url(), NO_PROXY=no_proxy)
    assert r.rc == 0 and saved == FILES["small.txt"]
    [entry] = origin.log_entries(m)
    # The recorder passes the absolute form on unchanged.
    assert entry["request"].startswith("GET http://" if via_proxy else "GET /files/")
    assert len(rec.records) == (1 if via_proxy else 0)


@pytest.mark.parametrize("scheme, env, used", [
    ("https", {"HTTPS_PROXY": "{a}"}, "a"),                       # no scheme: an HTTP proxy
    ("http", {"HTTP_PROXY": "http://{a}", "http_proxy": "http://{b}"}, "a"),
    ("http", {"HTTP_PROXY": "", "http_proxy": "http://{b}"}, "b"),
    ("https", {"https_proxy": "http://{b}"}, "b"),
    ("http", {"HTTP_PROXY": "HTTP://{a}/"}, "a"),
    ("https", {"HTTP_PROXY": "http://{a}"}, None),                # the other scheme's setting
    ("http", {"HTTP_PROXY": "http://{a}", "NO_PROXY": "", "no_proxy": "origin.test"}, None),
    ("http", {"HTTP_PROXY": "http://{a}", "NO_PROXY": "other.test", "no_proxy": "origin.test"}, "a"),
    ("http", {"HTTP_PROXY": "http://{a}", "REQUEST_METHOD": "GET", "NO_PROXY": "origin.test"}, None),
    ("https", {"HTTPS_PROXY": "http://{a}", "REQUEST_METHOD": "GET"}, "a"),  # CGI spares https
])
def test_environment(run, recorder, origin, scheme, env, used):
    recs = {"a": recorder(), "b": recorder()}
    env = {k: v.format(a=recs["a"].address, b=recs["b"].address) for k, v in env.items()}
    url, m = marked(scheme)
    r, saved = run(url, **env)
    assert r.rc == 0 and saved == FILES["small.txt"]
    assert len(origin.log_entries(m)) == 1
    assert {k: len(v.records) for k, v in recs.items()} == {k: int(k == used) for k in recs}


@pytest.mark.parametrize("first, second, no_proxy", [
    ("http://origin.test/to-http/a.origin.test", "a.origin.test", "direct"),
    ("http://a.origin.test/to-https/origin.test", "origin.test", "proxy"),
])
def test_choice_per_hop(run, recorder, origin, first, second, no_proxy):
    """Each hop of a redirect chain picks its own route: NO_PROXY excludes the
    subdomains of origin.test only."""
    rec = recorder()
    m = uuid.uuid4().hex
    r, saved = run(f"{first}/files/small.txt?m={m}", HTTP_PROXY=rec.url(), HTTPS_PROXY=rec.url(),
                   NO_PROXY=".origin.test")
    assert r.rc == 0 and saved == FILES["small.txt"]
    hop1, hop2 = (e["request"] for e in origin.log_entries(m, 2))
    if no_proxy == "direct":  # first hop through the proxy, the second direct
        assert hop1.startswith("GET http://origin.test/to-http/") and hop2.startswith("GET /files/")
        assert [x.kind for x in rec.records] == ["http"]
    else:
        assert hop1.startswith("GET /to-https/") and hop2.startswith("GET /files/")
        assert [(x.kind, x.target) for x in rec.records] == [("connect", (second, 443))]


def test_setting_without_a_host_spares_excluded_hosts(run, origin):
    url, m = marked("http")
    r, saved = run(url, HTTP_PROXY="http://:3128", NO_PROXY="origin.test")
    assert r.rc == 0 and saved == FILES["small.txt"]
    assert len(origin.log_entries(m)) == 1


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost", "LocalHost", "%31%32%37.0.0.1"])
def test_loopback_never_proxied(run_tiwo, raw_server, recorder, tmp_path, host):
    srv = raw_server([ok(b"direct\n")])
    rec = recorder()
    r = run_tiwo(srv.url("/x", host=host), tmp_path / "out",
                 env={"HTTP_PROXY": rec.url(), "NO_PROXY": "other.test"})
    assert r.rc == 0 and (tmp_path / "out").read_bytes() == b"direct\n"
    assert srv.targets() == ["/x"] and rec.records == []


def test_setting_with_a_typo_is_never_bypassed(run, origin):
    """A setting that gives no proxy fails the hop; nothing goes direct."""
    url, m = marked("http")
    r, saved = run(url, HTTP_PROXY=f"http://{LEAKY}127.0.0.1:31x")
    assert (r.rc, saved) == (1, None)
    assert r.stderr == failure(url, 'proxyconnect tcp: invalid proxy setting '
                                    '"http://tiwo:***@127.0.0.1:31x": invalid port ":31x" after host')
    assert origin.log_entries(m) == []


# ---------------------------------------------------------------------------
# A proxy that cannot be reached.

def test_untrusted_https_proxy(run, stunnel):
    url = "http://origin.test/files/small.txt"
    # The test authority is not trusted: stunnel's certificate is refused.
    r, saved = run(url, SSL_CERT_FILE=None, HTTP_PROXY=f"https://{LEAKY}127.0.0.1:{stunnel.port}")
    assert (r.rc, saved) == (1, None)
    assert r.stderr.startswith(f'failed: Get "{url}": proxyconnect tcp: '), r.stderr
    assert "certificate" in r.stderr.lower()
    assert "secret" not in r.stderr
