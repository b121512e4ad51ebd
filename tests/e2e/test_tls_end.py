"""How a TLS body that ends with the connection is judged: a close between two records
without close_notify is the end of the body (servers do this), a close inside a record
is a cut ("unexpected EOF"), directly and inside an https proxy's TLS. The server
writes its records through a memory BIO, so the test decides where the bytes stop.
(A cut and a reset on a direct connection are judged by the library tests,
AttemptFailure.ATlsBodyCutInsideARecordFails.)"""

import socket
import ssl
import struct
import threading

import pytest

import memory_tls

OLD = b"the output file from before\n"
BODY = bytes(range(256)) * 400  # ~100 KiB: several records


class RecordServer:
    """Answers one GET over TLS with a body that ends with the connection, then ends
    the connection between two records without close_notify. Subclasses end it as
    `ending` says."""

    def __init__(self, ca, ending="boundary"):
        self.ctx = ca.server_context()
        self.ctx.set_alpn_protocols(["http/1.1"])
        self.ending = ending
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
        tls, out, receive = memory_tls.accept(self.ctx, conn)
        memory_tls.read_head(tls, receive)
        tls.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + BODY)
        conn.sendall(out.read())
        conn.shutdown(socket.SHUT_WR)
        _linger(conn)


def _linger(conn):
    """Lets the client read what was sent before the connection goes."""
    try:
        conn.settimeout(5)
        conn.recv(1)
    except OSError:
        pass


def _download(run_tiwo, url, env, tmp_path, cause):
    """Downloads url over an older output file: the body when cause is None, else a
    failure that names cause and leaves the old file as it was."""
    out = tmp_path / "out.bin"
    out.write_bytes(OLD)
    r = run_tiwo(url, out, env=env)
    if cause is None:
        assert r.rc == 0, r.stderr
        assert out.read_bytes() == BODY
    else:
        assert r.rc == 1
        assert r.stderr.startswith(f'failed: {cause}'), r.stderr
        assert out.read_bytes() == OLD
    assert not (tmp_path / "out.bin.part").exists()


def test_tls_body_until_close(run_tiwo, ca, tmp_path):
    server = RecordServer(ca)
    try:
        _download(run_tiwo, server.url(), ca.env, tmp_path, None)
    finally:
        server.stop()


def _records(data):
    """The TLS records in data, each whole with its header."""
    out = []
    while data:
        size = 5 + struct.unpack(">H", data[3:5])[0]
        out.append(data[:size])
        data = data[size:]
    return out


class TunnelRecordServer(RecordServer):
    """An https proxy that is its own origin: TLS to the proxy, CONNECT, then the origin's
    TLS inside that TLS, both through memory BIOs. It answers one GET with a body that
    ends with the connection and ends the two TLS layers as `ending` says:
      "boundary"            the origin's records whole, the proxy's close_notify
      "boundary-plain"      the origin's records whole, the proxy's records whole, no close_notify
      "mid-record"          the origin's last record cut, the proxy's close_notify
      "mid-record-plain"    the origin's last record cut, the proxy's records whole, no close_notify
      "proxy-mid-record"    the origin's records whole but the last left out: the proxy's
                            record that carries it cut, no close_notify"""

    def __init__(self, ca, origin_ctx, ending):
        self.origin_ctx = origin_ctx
        super().__init__(ca, ending)

    def _serve(self, conn):
        conn.settimeout(30)
        outer_in, outer_out = ssl.MemoryBIO(), ssl.MemoryBIO()
        outer = self.ctx.wrap_bio(outer_in, outer_out, server_side=True)
        inner_in, inner_out = ssl.MemoryBIO(), ssl.MemoryBIO()
        inner = self.origin_ctx.wrap_bio(inner_in, inner_out, server_side=True)

        def send_outer():
            memory_tls.send_written(outer_out, conn)

        def receive_outer():
            send_outer()
            data = conn.recv(65536)
            if not data:
                raise OSError("the client left")
            outer_in.write(data)

        def step(call):
            """call on the outer TLS, fed from the socket until it needs nothing more."""
            while True:
                try:
                    return call()
                except ssl.SSLWantReadError:
                    receive_outer()

        def send_inner():
            data = inner_out.read()
            if data:
                outer.write(data)
                send_outer()

        def receive_inner():
            send_inner()
            inner_in.write(step(lambda: outer.read(65536)))

        step(outer.do_handshake)
        send_outer()
        memory_tls.read_head(outer, receive_outer)
        outer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        send_outer()
        while True:
            try:
                inner.do_handshake()
                break
            except ssl.SSLWantReadError:
                receive_inner()
        send_inner()
        memory_tls.read_head(inner, receive_inner)
        inner.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + BODY)
        records = _records(inner_out.read())
        if self.ending.startswith("mid-record"):
            outer.write(b"".join(records)[:-7])
        else:
            for record in records[:-1]:
                outer.write(record)
        send_outer()
        if self.ending == "proxy-mid-record":
            outer.write(records[-1])  # one record of the proxy's: the origin's last is small
            conn.sendall(outer_out.read()[:-7])
        elif self.ending.startswith("boundary"):
            outer.write(records[-1])
            send_outer()
        if not self.ending.endswith("plain") and self.ending != "proxy-mid-record":
            try:
                outer.unwrap()
            except ssl.SSLWantReadError:
                pass
            send_outer()
        conn.shutdown(socket.SHUT_WR)
        _linger(conn)


@pytest.fixture(scope="module")
def origin_context(ca):
    cert, key = ca.issue("origin", "origin.test", "DNS:origin.test")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


@pytest.mark.parametrize("ending, cause", [
    ("boundary", None),
    ("boundary-plain", None),
    ("mid-record", "unexpected EOF"),
    ("mid-record-plain", "unexpected EOF"),
    ("proxy-mid-record", "unexpected EOF"),
])
def test_tls_body_until_close_through_https_proxy(run_tiwo, ca, origin_context, tmp_path, ending, cause):
    """The same judgement when the origin's TLS runs inside an https proxy's TLS: the end
    of either inside a record is a cut, never the end of the body."""
    server = TunnelRecordServer(ca, origin_context, ending)
    try:
        _download(run_tiwo, "https://origin.test/file.bin",
                  {**ca.env, "HTTPS_PROXY": f"https://localhost:{server.port}"}, tmp_path, cause)
    finally:
        server.stop()
