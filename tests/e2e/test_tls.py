"""The TLS profile as the user meets it: servers that are refused end the run with the
failure line and leave the files alone, the server hears a bad_certificate alert when
the certificate is the reason; a TLS 1.2 server with ECDHE suites is accepted.

The full table of refused and accepted servers runs at library level
(tests/tls/tls_profile_test.cpp), where a refusal costs no attempt pauses."""

import pytest

from tlspeers import SServer, issue_dated

OLD = b"the output file from before\n"


@pytest.mark.parametrize("case", ["expired", "wrong-host", "tls1.1-only"])
def test_refused_server_fails_cleanly(run_tiwo, ca, tmp_path, case):
    extra = ()
    if case == "expired":
        cert, key = issue_dated(ca, "expired", "DNS:localhost", "20200101000000Z", "20200201000000Z")
    elif case == "wrong-host":
        cert, key = ca.wrong_cert, ca.wrong_key
    else:
        cert, key = ca.server_cert, ca.server_key
        extra = ("-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0")
    server = SServer(tmp_path, cert, key, extra)
    try:
        out = tmp_path / "out.bin"
        out.write_bytes(OLD)
        url = server.url("/file.bin")
        r = run_tiwo(url, out, env=ca.env)
        log = server.log()
    finally:
        server.stop()
    assert r.rc == 1
    assert r.stderr.startswith(f'failed: Get "{url}": '), r.stderr
    assert out.read_bytes() == OLD
    assert not (tmp_path / "out.bin.part").exists()
    if case == "tls1.1-only":
        assert "Alert" in log and "protocol_version" in log, log
    else:
        assert "fatal bad_certificate" in log, log


def test_tls12_server_with_ecdhe_is_accepted(run_tiwo, ca, tmp_path):
    server = SServer(tmp_path, ca.server_cert, ca.server_key, ("-no_tls1_3",))
    try:
        out = tmp_path / "out.html"
        r = run_tiwo(server.url("/"), out, env=ca.env)
    finally:
        server.stop()
    assert r.rc == 0, r.stderr
    page = out.read_text(errors="replace")
    assert "TLSv1.2" in page and "Cipher is ECDHE-" in page, page

