"""The exchange as a server sees it: request heads byte for byte, response framings and
content coding, informational responses, the head limit, and redirects.

The failure lines of broken exchanges (statuses other than 200, too many redirects or
informational responses, a head over the limit, bad Locations and bodies) are checked
on one attempt at library level (tests/attempt_failures_test.cpp), where a failure
costs no attempt pauses."""

import base64
import os
import ssl

import pytest

from rawhttp import Reply, chunked, deflate_bytes, gzip_bytes, ok, redirect, response

UA = "veltara-installer/1.0"
BODY = os.urandom(50_000) + b"end"


def basic(credentials):
    return "Basic " + base64.b64encode(credentials.encode()).decode()


def expected_head(target, host, authorization=None, referer=None):
    lines = [f"GET {target} HTTP/1.1", f"Host: {host}", f"User-Agent: {UA}"]
    if authorization:
        lines.append(f"Authorization: {authorization}")
    if referer:
        lines.append(f"Referer: {referer}")
    lines.append("Accept-Encoding: gzip")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


# ---------------------------------------------------------------- request head

@pytest.mark.parametrize("userinfo, host, suffix, target, credentials", [
    ("", "127.0.0.1", "/a/b?x=1&y=2#frag", "/a/b?x=1&y=2", None),
    ("", "127.0.0.1", "", "/", None),
    ("", "127.0.0.1", "?q=1", "/?q=1", None),
    ("", "127.0.0.1", "/a%2Fb/c%20d", "/a%2Fb/c%20d", None),
    ("", "localhost", "/p", "/p", None),
    ("", "LocalHost", "/p", "/p", None),
    ("alice:s3cret@", "127.0.0.1", "/p", "/p", "alice:s3cret"),
    ("us%40er:p%3Ass@", "127.0.0.1", "/p", "/p", "us@er:p:ss"),
    ("bob@", "127.0.0.1", "/p", "/p", "bob:"),
    ("", "::1", "/v6", "/v6", None),
], ids=["query-fragment", "no-path", "query-only", "escaped-path", "name-host", "name-as-written",
        "userinfo", "escaped-userinfo", "user-without-password", "ipv6-literal"])
def test_request_head_bytes(run_tiwo, raw_server, tmp_path, userinfo, host, suffix, target,
                            credentials):
    srv = raw_server([ok(b"x")], host="::1" if host == "::1" else "127.0.0.1")
    url = srv.url(suffix, host=host, userinfo=userinfo)
    assert run_tiwo(url, tmp_path / "out").rc == 0
    auth = basic(credentials) if credentials else None
    host_field = f"[{host}]:{srv.port}" if ":" in host else f"{host}:{srv.port}"
    assert [q.head for q in srv.requests] == [expected_head(target, host_field, auth)]
    assert srv.requests[0].after_head == b""


@pytest.mark.parametrize("host, sni, tls12, cert", [
    ("localhost", "localhost", False, "server"),
    ("127.0.0.1", None, False, "server"),
    ("localhost", "localhost", True, "server"),
    ("localhost", "localhost", False, "chain"),
], ids=["name", "ip", "tls12-server", "via-intermediate"])
def test_https_request_is_http11_without_alpn(run_tiwo, raw_server, ca, tmp_path, host, sni,
                                              tls12, cert):
    srv = raw_server([ok(BODY)], tls=True, cert=cert)
    if tls12:
        srv.tls_context.maximum_version = ssl.TLSVersion.TLSv1_2
    out = tmp_path / "out"
    r = run_tiwo(srv.url("/t?x=1", host=host), out, env=ca.env)
    assert r.rc == 0
    assert out.read_bytes() == BODY
    [q] = srv.requests
    assert q.head == expected_head("/t?x=1", f"{host}:{srv.port}")
    assert q.tls["alpn"] is None
    assert q.tls["sni"] == sni
    assert q.tls["version"] == ("TLSv1.2" if tls12 else "TLSv1.3")


# ---------------------------------------------------------------- response bodies

def head(*fields, version="1.1"):
    return (f"HTTP/{version} 200 OK\r\n" + "".join(f + "\r\n" for f in fields) + "\r\n").encode()


GZ = gzip_bytes(BODY)
INFORMATIONAL = (b"HTTP/1.1 100 Continue\r\n\r\n"
                 b"HTTP/1.1 102 Processing\r\n\r\n"
                 b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
                 b"HTTP/1.1 100 Continue\r\n\r\n"
                 b"HTTP/1.1 199 Whatever\r\n\r\n")
# Lines of a response head that add up to 9 MiB: under the 10 MiB limit.
BIG_FIELDS = tuple(f"X-Pad-{i}: " + "a" * 65_000 for i in range(145))


@pytest.mark.parametrize("reply, saved", [
    (ok(BODY), BODY),
    (ok(b""), b""),
    (Reply(head("Content-Length: 10") + b"0123456789 and bytes beyond the length"), b"0123456789"),
    (Reply(head("Transfer-Encoding: chunked")
           + b"5;name=val\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"), b"hello world"),
    (Reply(head("Transfer-Encoding: chunked"), b"4\r\nab", 0.05, b"cd\r\n", 0.05,
           chunked(BODY[:30_000], BODY[30_000:])), b"abcd" + BODY),
    (Reply(head(), BODY), BODY),
    (Reply(head(version="1.0"), BODY), BODY),
    (Reply(head("Content-Encoding: gzip", f"Content-Length: {len(GZ)}"), GZ), BODY),
    (Reply(head("Content-Encoding: GZIP", "Transfer-Encoding: chunked"), chunked(GZ[:999], GZ[999:])),
     BODY),
    (Reply(head("Content-Encoding: gzip"), GZ), BODY),
    (Reply(head("Content-Encoding: deflate", f"Content-Length: {len(deflate_bytes(BODY))}"),
           deflate_bytes(BODY)), deflate_bytes(BODY)),
    (Reply(INFORMATIONAL + response(200, BODY)), BODY),
    (Reply(response(200, BODY, headers=[f.split(": ") for f in BIG_FIELDS])), BODY),
], ids=["content-length", "zero-length", "bytes-beyond-length", "chunked-extension-trailer",
        "chunked-in-pieces",
        "until-close", "http10-until-close", "gzip-with-length", "gzip-upper-case-chunked",
        "gzip-until-close", "deflate-stored", "five-informational", "head-9MiB"])
def test_body_framings_and_codings(run_tiwo, raw_server, tmp_path, reply, saved):
    srv = raw_server([reply])
    out = tmp_path / "out"
    r = run_tiwo(srv.url("/f"), out)
    assert r.rc == 0
    assert out.read_bytes() == saved
    assert len(srv.requests) == 1
    assert [p.name for p in tmp_path.iterdir()] == ["out"]


# ---------------------------------------------------------------- redirects

def test_redirect_chain_heads(run_tiwo, raw_server, tmp_path):
    srv = raw_server({})
    o = srv.origin
    srv.script = {
        "/r1": redirect(301, "/r2"),
        "/r2": redirect(302, f"{o}/r3?q=1", body=b"moved"),
        "/r3?q=1": redirect(303, "r4", body=b"x" * 3000, close=True),
        "/r4": redirect(307, f"//127.0.0.1:{srv.port}/r5"),
        "/r5": redirect(308, f"http://v:w@127.0.0.1:{srv.port}/r6", body=b"y" * 100),
        "/r6": redirect(302, "/r7"),
        "/r7": ok(BODY),
    }
    out = tmp_path / "out"
    assert run_tiwo(srv.url("/r1", userinfo="u:p@"), out).rc == 0
    assert out.read_bytes() == BODY
    host = f"127.0.0.1:{srv.port}"
    # A relative Location keeps the authority, user information included.
    assert [q.head for q in srv.requests] == [
        expected_head("/r1", host, basic("u:p")),
        expected_head("/r2", host, basic("u:p"), f"{o}/r1"),
        expected_head("/r3?q=1", host, None, f"{o}/r2"),
        expected_head("/r4", host, None, f"{o}/r3?q=1"),
        expected_head("/r5", host, None, f"{o}/r4"),
        expected_head("/r6", host, basic("v:w"), f"{o}/r5"),
        expected_head("/r7", host, basic("v:w"), f"{o}/r6"),
    ]


def test_no_referer_from_https_to_http(run_tiwo, raw_server, ca, tmp_path):
    plain = raw_server({})
    secure = raw_server({}, tls=True)
    plain.script = {"/a": redirect(302, secure.url("/b", host="localhost")), "/c": ok(BODY)}
    secure.script = {"/b": redirect(302, plain.url("/c"))}
    out = tmp_path / "out"
    assert run_tiwo(plain.url("/a"), out, env=ca.env).rc == 0
    assert out.read_bytes() == BODY
    [b] = secure.requests
    assert b.head == expected_head("/b", f"localhost:{secure.port}", None, plain.url("/a"))
    assert plain.requests[-1].head == expected_head("/c", f"127.0.0.1:{plain.port}")


@pytest.mark.parametrize("path, target", [
    ("/list?ids[]=1&ids[]=2", "/list?ids%5B%5D=1&ids%5B%5D=2"),
    ("/doc?v=2#part#3", "/doc?v=2"),
    ("/a/../b/./c", "/a/../b/./c"),
    ("/{x}|y^z w?q=\u00fc", "/%7Bx%7D%7Cy%5Ez%20w?q=%C3%BC"),
], ids=["brackets", "fragment-with-hash", "dot-segments", "braces-pipe-caret-space-utf8"])
def test_link_goes_out_as_written(run_tiwo, raw_server, tmp_path, path, target):
    """Links browsers fetch: escaped where a byte never stands raw, otherwise as written."""
    srv = raw_server({target: ok(BODY)})
    out = tmp_path / "out"
    assert run_tiwo(srv.url(path), out).rc == 0
    assert srv.targets() == [target]
    assert out.read_bytes() == BODY


@pytest.mark.parametrize("location, target", [
    ("/dir/a b/\u00fc.bin".encode(), "/dir/a%20b/%C3%BC.bin"),
    (b"../up/./x?k=v", "/a/up/x?k=v"),
    (b"sibling", "/a/b/sibling"),
    (b"?only=query", "/a/b/start?only=query"),
    (b"/next#part", "/next"),
], ids=["space-utf8", "dot-segments", "relative-path", "query-only", "fragment"])
def test_location_is_resolved_and_escaped(run_tiwo, raw_server, tmp_path, location, target):
    srv = raw_server({"/a/b/start": redirect(302, location), target: ok(BODY)})
    out = tmp_path / "out"
    assert run_tiwo(srv.url("/a/b/start"), out).rc == 0
    assert srv.targets() == ["/a/b/start", target]
    assert out.read_bytes() == BODY


def numbered_redirects(last):
    """/r1 -> /r2 -> ...; /r<last> answers 200 when last is set."""
    def script(req, srv):
        n = int(req.target[2:])
        return ok(BODY) if n == last else redirect(302, f"/r{n + 1}")
    return script


def test_ten_requests_are_allowed(run_tiwo, raw_server, tmp_path):
    srv = raw_server(numbered_redirects(10))
    out = tmp_path / "out"
    assert run_tiwo(srv.url("/r1"), out).rc == 0
    assert srv.targets() == [f"/r{n}" for n in range(1, 11)]
    assert out.read_bytes() == BODY


def test_request_dropped_on_a_kept_connection_is_sent_again(run_tiwo, raw_server, tmp_path):
    first = {}

    def script(req, srv):
        if req.target == "/r1":
            first["conn"] = req.conn
            return redirect(302, "/r2")
        if req.conn == first["conn"]:
            return Reply()  # closed before any byte of the response
        return ok(BODY)
    srv = raw_server(script)
    out = tmp_path / "out"
    assert run_tiwo(srv.url("/r1"), out).rc == 0
    assert out.read_bytes() == BODY
    assert srv.targets().count("/r1") == 1  # within the first attempt
