"""Time limits where the network is, with the program's own figures: a body may take as
long as it takes while the network is not silent, bytes of a TLS record that is not
whole yet included; a peer that holds a body for longer than a minute and a half is
waited for; and a request that a peer never reads ends at the response-head limit (90 s)
on every system, the Windows program's too, so that the next attempt can succeed.

Each case waits out more than 90 seconds: they are marked to start first, one on each
worker, and the rest of the suite runs beside them (see conftest.py)."""

import socket
import ssl
import threading
import time

import pytest

import memory_tls
from rawhttp import Reply

pytestmark = pytest.mark.waits_out_a_limit

# Longer than the old body-stall limit (90 s) at 150 bytes a second, in one TLS record
# (at most 16 KiB): nothing can be decrypted until the last byte is there.
SLOW_BODY = bytes(range(256)) * 56 + b"end"  # 14339 bytes: 96 s
PACE = 150  # bytes a second
RUN_LIMIT = 300  # seconds; a program that does not end is a failure, not a hang


class PacedTlsServer:
    """Answers one GET over TLS: the head at once, then the body as one record whose
    bytes go out at PACE bytes a second. Its TLS goes through memory BIOs, so the test
    decides when each byte of the record leaves."""

    def __init__(self, ca):
        self.ctx = ca.server_context()
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self._serve_all, daemon=True).start()

    def url(self):
        return f"https://localhost:{self.port}/slow.bin"

    def stop(self):
        self.sock.close()

    def _serve_all(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            try:
                self._serve(conn)
            except (OSError, ssl.SSLError):
                pass
            finally:
                conn.close()

    def _serve(self, conn):
        conn.settimeout(RUN_LIMIT)
        tls, out, receive = memory_tls.accept(self.ctx, conn)
        memory_tls.read_head(tls, receive)
        tls.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(SLOW_BODY))
        memory_tls.send_written(out, conn)
        tls.write(SLOW_BODY)
        record = out.read()
        step = PACE // 10
        started = time.monotonic()
        for i in range(0, len(record), step):
            time.sleep(max(0.0, started + i / PACE - time.monotonic()))
            conn.sendall(record[i:i + step])
        try:
            conn.settimeout(5)
            conn.recv(1)
        except OSError:
            pass


def test_a_slow_tls_body_is_read_while_its_bytes_arrive(run_tiwo, ca, tmp_path):
    """150 bytes a second over TLS: one record takes longer than a minute and a half to
    arrive whole, and the download succeeds in its first attempt."""
    server = PacedTlsServer(ca)
    out = tmp_path / "slow.bin"
    try:
        r = run_tiwo(server.url(), out, env=ca.env, timeout=RUN_LIMIT)
    finally:
        server.stop()
    assert r.rc == 0, r.stderr
    assert out.read_bytes() == SLOW_BODY
    assert server.connections == 1
    assert r.elapsed > len(SLOW_BODY) / PACE - 5


def test_a_body_held_for_95_seconds_is_waited_for(run_tiwo, raw_server, tmp_path):
    """A server (or a scanning gateway before it) sends the head and part of the body,
    then holds the rest for 95 s with the connection alive: the first attempt waits."""
    body = b"the first part of the body, " + b"and the rest of it\n" * 1000
    head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    server = raw_server([Reply(head + body[:28], 95.0, body[28:])])
    out = tmp_path / "held.bin"
    r = run_tiwo(server.url("/held.bin"), out, timeout=RUN_LIMIT)
    assert r.rc == 0, r.stderr
    assert out.read_bytes() == body
    assert server.connections == 1
    assert r.elapsed > 95


class NeverReadsFirst:
    """Accepts every connection; the first is never read (and its buffers are small,
    so a large request cannot go into them), every later one gets its request read
    and answered with BODY."""

    BODY = b"the second attempt's answer\n"

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.accepted = []  # time.monotonic() of each connection
        self._held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self.sock.close()
        for conn in self._held:
            conn.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(time.monotonic())
            if len(self.accepted) == 1:
                self._held.append(conn)
            else:
                threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        try:
            conn.settimeout(60)
            request = bytearray()
            while True:
                data = conn.recv(1 << 20)
                if not data:
                    return
                request += data
                if b"\r\n\r\n" in request[-len(data) - 3:]:
                    break
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                         % len(self.BODY) + self.BODY)
            conn.shutdown(socket.SHUT_WR)
            conn.settimeout(5)
            conn.recv(1)
        except OSError:
            pass
        finally:
            conn.close()


def test_a_request_never_read_ends_at_the_response_head_limit(run_tiwo, raw_server, tmp_path):
    """A redirect to a 9 MiB request target at a peer that accepts and never reads: the
    write ends with the attempt at the response-head limit (on Windows too, where only
    what ends the socket's pending send ends it), and the next attempt succeeds."""
    peer = NeverReadsFirst()
    target = "/" + "t" * (9 * 1024 * 1024)
    first = raw_server([Reply(b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%d%s\r\n"
                              b"Content-Length: 0\r\nConnection: close\r\n\r\n"
                              % (peer.port, target.encode()))])
    out = tmp_path / "out.bin"
    try:
        r = run_tiwo(first.url("/start"), out, timeout=RUN_LIMIT)
    finally:
        peer.stop()
    assert r.rc == 0, r.stderr
    assert out.read_bytes() == NeverReadsFirst.BODY
    assert len(peer.accepted) == 2
    # The limit (90 s) and the pause after a failed attempt (2 s), and little more.
    assert 90 <= peer.accepted[1] - peer.accepted[0] < 100
