"""How a TLS body that ends with the connection is judged: a close between two records
without close_notify is the end of the body (servers do this). The server writes its
records through a memory BIO, so the test decides where the bytes stop.

A close inside a record (a cut, "unexpected EOF") and a reset (a failure with its own
cause) are checked on one attempt in tests/attempt_failures_test.cpp, where a failure
costs no attempt pauses."""

import socket
import ssl
import threading

OLD = b"the output file from before\n"
BODY = bytes(range(256)) * 400  # ~100 KiB: several records


class RecordServer:
    """Answers one GET over TLS with a body that ends with the connection, then ends
    the connection between two records, without close_notify."""

    def __init__(self, ca):
        self.ctx = ca.server_context()
        self.ctx.set_alpn_protocols(["http/1.1"])
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve_all, daemon=True)
        self.thread.start()

    def url(self):
        return f"https://localhost:{self.port}/file.bin"

    def stop(self):
        self.sock.close()

    def _serve_all(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            try:
                self._serve(conn)
            except (OSError, ssl.SSLError):
                pass
            finally:
                conn.close()

    def _serve(self, conn):
        conn.settimeout(30)
        inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.ctx.wrap_bio(inc, out, server_side=True)

        def pump():
            data = out.read()
            if data:
                conn.sendall(data)

        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                pump()
                inc.write(conn.recv(65536) or b"")
        pump()
        request = b""
        while b"\r\n\r\n" not in request:
            try:
                request += tls.read(65536)
            except ssl.SSLWantReadError:
                pump()
                data = conn.recv(65536)
                if not data:
                    return
                inc.write(data)
        tls.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + BODY)
        conn.sendall(out.read())
        conn.shutdown(socket.SHUT_WR)
        # Let the client read what was sent before the connection goes: it
        # closes its side once it has seen the end.
        try:
            conn.settimeout(5)
            conn.recv(1)
        except OSError:
            pass


def test_tls_body_until_close(run_tiwo, ca, tmp_path):
    server = RecordServer(ca)
    try:
        out = tmp_path / "out.bin"
        out.write_bytes(OLD)
        r = run_tiwo(server.url(), out, env=ca.env)
    finally:
        server.stop()
    assert r.rc == 0, r.stderr
    assert out.read_bytes() == BODY
    assert not (tmp_path / "out.bin.part").exists()
