"""Downloads from a real web server: plain and TLS, on-the-fly and precompressed gzip,
redirects it makes, and the failures a user meets there."""

import gzip
import time
import uuid

import pytest

from nginxpeer import TEXT

UA = "veltara-installer/1.0"


def log_entries(nginx, marker, count=1):
    """The access-log entries of the requests carrying marker; nginx writes each as
    its response completes, so give it a moment."""
    deadline = time.monotonic() + 10
    while True:
        entries = nginx.log_entries(marker)
        if len(entries) >= count or time.monotonic() > deadline:
            assert len(entries) == count, entries
            return entries


def trust(ca, how):
    return {"file": {"SSL_CERT_FILE": str(ca.cert)},
            "dir": {"SSL_CERT_DIR": str(ca.cert_dir)}}[how]


@pytest.mark.parametrize("path, tls, host, how, saved, coding", [
    ("/files/random.bin", False, "127.0.0.1", None, "random.bin", ""),
    ("/files/random.bin", True, "127.0.0.1", "file", "random.bin", ""),
    ("/files/random.bin", True, "localhost", "file", "random.bin", ""),
    ("/files/random.bin", True, "localhost", "dir", "random.bin", ""),
    ("/files/empty.bin", False, "127.0.0.1", None, "empty.bin", ""),
    ("/files/text.txt", False, "127.0.0.1", None, "text.txt", "gzip"),
    ("/files/text.txt", True, "localhost", "file", "text.txt", "gzip"),
    ("/static/text.txt", False, "127.0.0.1", None, "text.txt", "gzip"),
], ids=["http", "https-ip", "https-name", "https-cert-dir", "empty", "gzip-on-the-fly",
        "https-gzip-on-the-fly", "gzip-precompressed"])
def test_download(run_tiwo, nginx, ca, tmp_path, path, tls, host, how, saved, coding):
    marker = uuid.uuid4().hex
    out = tmp_path / "out"
    r = run_tiwo(nginx.url(f"{path}?m={marker}", tls=tls, host=host), out,
                 env=trust(ca, how) if how else None)
    assert r.rc == 0
    assert out.read_bytes() == nginx.files[saved]
    assert [p.name for p in tmp_path.iterdir()] == ["out"]
    [e] = log_entries(nginx, marker)
    assert e["request"] == f"GET {path}?m={marker} HTTP/1.1"
    assert (e["user_agent"], e["accept_encoding"], e["status"]) == (UA, "gzip", "200")
    assert e["content_encoding"] == (coding or "-")
    if path.startswith("/static/"):  # sent with its compressed length, which is not compared
        assert e["content_length"] == str(len(gzip.compress(TEXT, mtime=0)))


@pytest.mark.parametrize("path, tls", [("/moved", False), ("/to-http", True)])
def test_redirect_from_nginx(run_tiwo, nginx, ca, tmp_path, path, tls):
    marker = uuid.uuid4().hex
    url = nginx.url(f"{path}?m={marker}", tls=tls, host="localhost")
    out = tmp_path / "out"
    r = run_tiwo(url, out, env=ca.env)
    assert r.rc == 0
    assert out.read_bytes() == nginx.files["random.bin"]
    first, final = log_entries(nginx, marker, 2)
    assert first["status"] == ("302" if tls else "301") and first["referer"] == "-"
    assert final["request"] == f"GET /files/random.bin?m={marker} HTTP/1.1"
    assert final["status"] == "200"
    assert final["referer"] == ("-" if tls else url)  # none from https to http


# The program runs to failure here once, on an authority it does not trust (the
# system's trust store, without SSL_CERT_FILE). A 404 and a certificate for another
# name are checked on one attempt in tests/attempt_failures_test.cpp.
def test_certificate_from_an_untrusted_authority_is_refused(run_tiwo, nginx, tmp_path):
    url = f"https://localhost:{nginx.https_port}/files/random.bin"
    r = run_tiwo(url, tmp_path / "out")
    assert r.rc == 1
    assert r.stderr.startswith(f'failed: Get "{url}": ') and r.stderr != f'failed: Get "{url}": \n'
    assert list(tmp_path.iterdir()) == []
