"""The first flight as a server meets it, from the program itself (the Linux program or
tiwo.exe under Wine): the ClientHello caught by a listener and taken apart, and whether
a server that lacks the hybrid group has to ask again.

The library-level test (tests/tls/client_hello_test.cpp) checks the same offer through
the TLS context alone; this one checks what the shipped program sends."""

import socket
import struct
import subprocess
import threading
import time

import pytest

import runner
from tlspeers import SServer

HYBRID, X25519, P256, P384, P521 = 0x6399, 0x001D, 0x0017, 0x0018, 0x0019
PROFILE_SUITES = {
    0x1301, 0x1302, 0x1303,
    0xC02B, 0xC02F, 0xC02C, 0xC030,
    0xCCA9, 0xCCA8,
    0xC009, 0xC013, 0xC00A, 0xC014,
}
RENEGOTIATION_SCSV = 0x00FF


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("ClientHello cut short")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def vector(self, length_size):
        n = self.u8() if length_size == 1 else self.u16()
        return Reader(self.take(n))

    def done(self):
        return self.pos == len(self.data)

    def u16_list(self):
        out = []
        while not self.done():
            out.append(self.u16())
        return out


def parse_client_hello(message):
    """Returns (suites, [(type, body)], versions, groups, [(group, share length)])."""
    r = Reader(message)
    assert r.u8() == 1, "not a ClientHello"
    length = int.from_bytes(r.take(3), "big")
    body = Reader(r.take(length))
    assert body.u16() == 0x0303
    body.take(32)                     # random
    body.vector(1)                    # legacy session id
    suites = body.vector(2).u16_list()
    body.vector(1)                    # compression methods
    extensions = []
    versions, groups, shares = [], [], []
    block = body.vector(2)
    while not block.done():
        kind = block.u16()
        data = block.vector(2)
        extensions.append((kind, data.data))
        if kind == 43:
            versions = data.vector(1).u16_list()
        elif kind == 10:
            groups = data.vector(2).u16_list()
        elif kind == 51:
            entries = data.vector(2)
            while not entries.done():
                group = entries.u16()
                shares.append((group, len(entries.vector(2).data)))
    assert body.done(), "bytes after the extensions"
    return suites, extensions, versions, groups, shares


def catch_first_flight(listener, caught, stop):
    """Keeps the handshake message of the first record that arrives; closes every connection."""
    listener.settimeout(0.1)  # a close from another thread does not wake accept
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except TimeoutError:
            continue
        except OSError:
            return
        with conn:
            conn.settimeout(30)
            data = b""
            try:
                while len(data) < 5 or len(data) < 5 + int.from_bytes(data[3:5], "big"):
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            if not caught and len(data) >= 5 and data[0] == 0x16:
                caught.append(data[5:5 + int.from_bytes(data[3:5], "big")])


def test_program_offers_exactly_the_profile(tiwo_bin, tmp_path):
    listener = socket.create_server(("127.0.0.1", 0))
    caught, stop = [], threading.Event()
    thread = threading.Thread(target=catch_first_flight, args=(listener, caught, stop), daemon=True)
    thread.start()
    port = listener.getsockname()[1]
    # The first flight is all this needs: the run ends once it is caught,
    # without waiting for the attempts the closed connection leads to.
    proc = subprocess.Popen([str(tiwo_bin), f"https://localhost:{port}/file.bin", str(tmp_path / "out.bin")],
                            env=runner.clean_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not caught and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
    finally:
        proc.kill()
        proc.wait()
        stop.set()
        thread.join(10)
        listener.close()
    assert caught, "no handshake record arrived"
    suites, extensions, versions, groups, shares = parse_client_hello(caught[0])

    assert versions == [0x0304, 0x0303]
    assert groups == [HYBRID, X25519, P256, P384, P521]
    assert shares == [(HYBRID, 1216), (X25519, 32)], "key shares for the hybrid and X25519, in that order"
    offered = set(suites) - {RENEGOTIATION_SCSV}
    assert len(suites) == len(set(suites)), "a suite offered twice"
    assert offered == PROFILE_SUITES
    kinds = [kind for kind, _ in extensions]
    assert len(kinds) == len(set(kinds)), "an extension sent twice"
    sent = dict(extensions)
    assert sent[5][:1] == b"\x01", "status_request for OCSP"
    for wanted in (0, 13, 18, 23):    # server_name, signature_algorithms, SCT, extended master secret
        assert wanted in sent, f"extension {wanted} missing"
    for absent in (16, 35, 41, 42):   # ALPN, session ticket, pre-shared key, early data
        assert absent not in sent, f"extension {absent} sent"


@pytest.mark.parametrize("groups, hellos", [("X25519", 1), ("P-256", 2)], ids=["x25519-server", "p256-server"])
def test_a_retry_only_when_no_offered_share_fits(run_tiwo, ca, tmp_path, groups, hellos):
    server = SServer(tmp_path, ca.server_cert, ca.server_key, ("-tls1_3", "-groups", groups))
    try:
        out = tmp_path / "out.html"
        r = run_tiwo(server.url("/"), out, env=ca.env)
        log = server.log()
    finally:
        server.stop()
    assert r.rc == 0, r.stderr
    received = [line for line in log.splitlines() if line.startswith("<<<") and line.endswith("ClientHello")]
    assert len(received) == hellos, log
