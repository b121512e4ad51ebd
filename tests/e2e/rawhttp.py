"""A scripted HTTP server on loopback for exact bytes and misbehaviour.

It records the head of every request it reads and answers each with a Reply taken
from a script:
  - a list: the n-th request of the server's life gets item n (the last repeats);
  - a dict: keyed by request target, unknown targets get 404;
  - a callable(request, server) returning a Reply.
A Reply is a sequence of byte strings and pauses (floats, seconds), and says whether
the connection closes after it. Reply() with no parts drops the connection unanswered.
"""

import gzip
import socket
import ssl
import threading
import time
import zlib
from dataclasses import dataclass, field

HEAD_END = b"\r\n\r\n"


@dataclass
class Request:
    conn: int           # connection number, from 0
    index: int          # request number over the server's life, from 0
    head: bytes         # the head exactly as received, with the closing empty line
    time: float         # time.monotonic() when the head was complete
    tls: dict = field(default_factory=dict)  # sni, alpn, version for TLS connections
    after_head: bytes = b""  # bytes that arrived beyond the head (a GET sends none)

    @property
    def lines(self):
        return self.head[:-4].decode("latin-1").split("\r\n")

    @property
    def target(self):
        return self.lines[0].split(" ")[1]

    def header(self, name):
        """Values of the named field, in order."""
        name = name.lower()
        return [l.split(":", 1)[1].strip() for l in self.lines[1:]
                if l.split(":", 1)[0].lower() == name]


class Reply:
    def __init__(self, *parts, close=True):
        self.parts = parts
        self.close = close


def response(status=200, body=b"", headers=(), reason=None, length=True, close=True):
    """Bytes of a response. length=True adds Content-Length; close adds Connection: close."""
    reason = reason if reason is not None else REASONS.get(status, "Whatever")
    lines = [f"HTTP/1.1 {status} {reason}"]
    lines += [f"{k}: {v}" for k, v in headers]
    if length:
        lines.append(f"Content-Length: {len(body)}")
    if close:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def ok(body, headers=(), close=True):
    return Reply(response(200, body, headers, close=close), close=close)


def status(code, body=b"", headers=()):
    return Reply(response(code, body, headers))


def redirect(code, location, body=b"", close=False):
    """A redirect; it keeps the connection open unless told otherwise."""
    loc = location if isinstance(location, bytes) else location.encode()
    head = f"HTTP/1.1 {code} {REASONS.get(code, 'Moved')}\r\n".encode()
    head += b"Location: " + loc + b"\r\n"
    head += f"Content-Length: {len(body)}\r\n".encode()
    if close:
        head += b"Connection: close\r\n"
    return Reply(head + b"\r\n" + body, close=close)


def chunked(*chunks, trailer=b""):
    out = b""
    for c in chunks:
        out += b"%x\r\n" % len(c) + c + b"\r\n"
    return out + b"0\r\n" + trailer + b"\r\n"


def gzip_bytes(data):
    return gzip.compress(data, mtime=0)


def deflate_bytes(data):
    return zlib.compress(data)


REASONS = {100: "Continue", 102: "Processing", 103: "Early Hints", 200: "OK",
           201: "Created", 204: "No Content", 206: "Partial Content",
           301: "Moved Permanently", 302: "Found", 303: "See Other",
           307: "Temporary Redirect", 308: "Permanent Redirect",
           404: "Not Found", 500: "Internal Server Error", 503: "Service Unavailable"}


def _remember_sni(sslsock, name, ctx):
    sslsock.sni_seen = name


class RawServer:
    def __init__(self, script, tls_context=None, host="127.0.0.1"):
        self.script = script
        self.tls_context = tls_context
        self.requests = []
        self.connections = 0
        self.handshake_errors = []
        self.last_send = None   # time.monotonic() when the last reply was written out
        self._lock = threading.Lock()
        if tls_context is not None:
            tls_context.sni_callback = _remember_sni
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._sock = socket.create_server((host, 0), family=family)
        self.host = host
        self.port = self._sock.getsockname()[1]
        self._threads = []
        self._closed = False
        t = threading.Thread(target=self._accept, daemon=True)
        t.start()
        self._threads.append(t)

    def url(self, path="/", scheme=None, host=None, userinfo=""):
        scheme = scheme or ("https" if self.tls_context else "http")
        host = host or self.host
        if ":" in host:
            host = f"[{host}]"
        return f"{scheme}://{userinfo}{host}:{self.port}{path}"

    @property
    def origin(self):
        return self.url("")

    def targets(self):
        return [r.target for r in self.requests]

    def stop(self):
        self._closed = True
        try:
            self._sock.close()
        except OSError:
            pass

    def _accept(self):
        while not self._closed:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with self._lock:
                n = self.connections
                self.connections += 1
            t = threading.Thread(target=self._serve, args=(conn, n), daemon=True)
            t.start()

    def _reply_for(self, req):
        s = self.script
        if callable(s):
            return s(req, self)
        if isinstance(s, dict):
            return s.get(req.target) or status(404)
        return s[min(req.index, len(s) - 1)]

    def _serve(self, conn, n):
        conn.settimeout(60)
        tls = {}
        try:
            if self.tls_context is not None:
                try:
                    conn = self.tls_context.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    self.handshake_errors.append(str(e))
                    return
                tls = {"sni": getattr(conn, "sni_seen", None),
                       "alpn": conn.selected_alpn_protocol(), "version": conn.version()}
            buf = b""
            while True:
                while HEAD_END not in buf:
                    data = conn.recv(65536)
                    if not data:
                        return
                    buf += data
                end = buf.index(HEAD_END) + 4
                head, buf = buf[:end], buf[end:]
                with self._lock:
                    req = Request(n, len(self.requests), head, time.monotonic(), tls, buf)
                    self.requests.append(req)
                reply = self._reply_for(req)
                for part in reply.parts:
                    if isinstance(part, (int, float)):
                        time.sleep(part)
                    else:
                        conn.sendall(part)
                self.last_send = time.monotonic()
                if reply.close:
                    return
        except OSError:
            return
        finally:
            if isinstance(conn, ssl.SSLSocket):
                try:  # close_notify, so a body that ends with the connection ends cleanly
                    conn.settimeout(2)
                    conn = conn.unwrap()
                except (ssl.SSLError, OSError, ValueError):
                    pass
            try:
                conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            conn.close()
