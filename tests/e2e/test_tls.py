"""The TLS profile as the user meets it: a server that is refused (an expired
certificate) ends the run with the failure line after three attempts and leaves the
files alone, and the server hears a bad_certificate alert each time; a TLS 1.2 server
with ECDHE suites is accepted.

The full table of refused and accepted servers runs at library level
(tests/tls/tls_profile_test.cpp), with the alerts the server sees, and one attempt
refusing a certificate for another name in tests/attempt_failures_test.cpp; there a
refusal costs no attempt pauses."""

from tlspeers import SServer, issue_dated

OLD = b"the output file from before\n"


def test_refused_server_fails_cleanly(run_tiwo, ca, tmp_path):
    cert, key = issue_dated(ca, "expired", "DNS:localhost", "20200101000000Z", "20200201000000Z")
    server = SServer(tmp_path, cert, key)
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
    assert log.count("fatal bad_certificate") == 3, log  # one refusal per attempt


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

