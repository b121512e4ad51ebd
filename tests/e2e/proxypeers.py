"""Proxies for the end-to-end tests, and the origin they reach.

The program never sends a loopback target through a proxy, so the origin lives in a
network namespace (netns.Netns) and the proxies on the host's loopback reach it over
the veth link. Names resolve through a private hosts file (netns.private_hosts):
HOSTS maps origin.test and its subdomains to the namespace's address.

  Origin      nginx in the namespace: http on ports 80 and 8080, https on 443 with a
              certificate for origin.test, *.origin.test and the namespace's address;
              /files/ holds FILES; /to-http/<host>/<path> and /to-https/<host>/<path>
              redirect there; .log_entries(marker) reads the access log
  Squid       HTTP proxy: .open_port takes anyone, .auth_port wants basic
              authentication (USER, PASSWORD); names from the hosts file
  Dante       SOCKS5 without authentication
  Microsocks  SOCKS5 with user name and password (USER, PASSWORD)
  Stunnel     TLS in front of a port: an https proxy when that port is Squid's
  Recorder    a proxy in this process for exact bytes: HTTP (absolute form and
              CONNECT) and SOCKS5 on the same port; it records what it reads and
              sends every target, whatever its name or address, to the origin
"""

import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

from netns import private_hosts
from netutil import free_port, stop_process, wait_for_port

USER, PASSWORD = "tiwo", "s3cret:pw"
ORIGIN_NAMES = ("origin.test", "a.origin.test", "b.a.origin.test", "xn--bcher-kva.origin.test")
FILES = {
    "random.bin": os.urandom(256 * 1024 + 3),
    "small.txt": b"through the proxy\n",
}


def _wait_or_fail(what, ports, proc, log=None, host="127.0.0.1"):
    if all(wait_for_port(p, proc, host=host) for p in ports):
        return
    detail = Path(log).read_text(errors="replace")[-2000:] if log and Path(log).exists() else ""
    raise RuntimeError(f"{what} did not start: {detail}")


def hosts_file(directory, ip):
    p = Path(directory) / "hosts"
    p.write_text("127.0.0.1 localhost\n" + "".join(f"{ip} {n.lower()}\n" for n in ORIGIN_NAMES))
    return p


ORIGIN_CONFIG = """
daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 256; }}
http {{
    client_body_temp_path {d}/tmp/body;
    proxy_temp_path {d}/tmp/proxy;
    fastcgi_temp_path {d}/tmp/fastcgi;
    uwsgi_temp_path {d}/tmp/uwsgi;
    scgi_temp_path {d}/tmp/scgi;
    log_format e2e '$request\t$http_host\t$http_user_agent\t$http_proxy_authorization\t$server_port\t$status';
    access_log {d}/access.log e2e;
    default_type application/octet-stream;
    server {{
        listen {ip}:80;
        listen {ip}:8080;
        listen {ip}:443 ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {d}/www;
        # /to-http/<host>/<path> redirects to http://<host>/<path>, the query kept.
        location /to-http/ {{ rewrite ^/to-http/([^/]+)/(.*)$ http://$1/$2 redirect; }}
        location /to-https/ {{ rewrite ^/to-https/([^/]+)/(.*)$ https://$1/$2 redirect; }}
    }}
}}
"""


class Origin:
    def __init__(self, directory, ns, authority):
        self.dir = Path(directory)
        self.ip = ns.ip
        (self.dir / "www" / "files").mkdir(parents=True)
        (self.dir / "tmp").mkdir()
        for name, data in FILES.items():
            (self.dir / "www" / "files" / name).write_bytes(data)
        cert, key = authority.issue("origin", "origin.test",
                                    f"DNS:origin.test,DNS:*.origin.test,IP:{ns.ip}")
        conf = self.dir / "nginx.conf"
        conf.write_text(ORIGIN_CONFIG.format(d=self.dir, ip=ns.ip, cert=cert, key=key))
        self.proc = ns.popen(["/usr/sbin/nginx", "-p", self.dir, "-c", conf,
                              "-e", self.dir / "error.log"])
        _wait_or_fail("origin nginx", (80, 8080, 443), self.proc, self.dir / "error.log", host=ns.ip)

    def log_entries(self, marker, count=1):
        """Access-log entries of the requests carrying marker (nginx writes each as
        its response completes, so this waits a little for them)."""
        keys = ("request", "host", "user_agent", "proxy_authorization", "port", "status")
        deadline = time.monotonic() + 10
        while True:
            p = self.dir / "access.log"
            lines = p.read_text(errors="replace").splitlines() if p.exists() else []
            entries = [dict(zip(keys, l.split("\t"))) for l in lines if marker in l.split("\t")[0]]
            if len(entries) >= count or time.monotonic() > deadline:
                return entries
            time.sleep(0.05)


def _proxy_owned_dir(prefix):
    """Squid drops to the proxy user: its directory must be that user's, below /tmp
    (pytest's own temporary tree is closed to other users)."""
    d = Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))
    d.chmod(0o755)
    pw = pwd.getpwnam("proxy")
    os.chown(d, pw.pw_uid, pw.pw_gid)
    return d, pw


SQUID_CONFIG = """
http_port 127.0.0.1:{open_port} name=open
http_port 127.0.0.1:{auth_port} name=auth
pid_filename {d}/squid.pid
cache_log {d}/cache.log
access_log stdio:{d}/access.log
cache_store_log none
cache deny all
cache_mem 8 MB
cache_effective_user proxy
coredump_dir {d}
visible_hostname tiwo-e2e-proxy
strip_query_terms off
hosts_file {d}/hosts
netdb_filename none
shutdown_lifetime 0 seconds
auth_param basic program /usr/lib/squid/basic_ncsa_auth {d}/passwd
auth_param basic children 2 startup=1 idle=1
auth_param basic realm tiwo-e2e
acl open_port myportname open
acl auth_port myportname auth
acl authed proxy_auth REQUIRED
http_access allow open_port
http_access allow auth_port authed
http_access deny all
"""


class Squid:
    def __init__(self, ns):
        self.dir, pw = _proxy_owned_dir("tiwo-e2e-squid-")
        hosts = hosts_file(self.dir, ns.ip)
        digest = subprocess.run(["openssl", "passwd", "-apr1", PASSWORD], check=True,
                                capture_output=True, text=True).stdout.strip()
        passwd = self.dir / "passwd"
        passwd.write_text(f"{USER}:{digest}\n")
        for p in (hosts, passwd):
            os.chown(p, pw.pw_uid, pw.pw_gid)
        self.proc = None
        for _ in range(5):
            self.open_port, self.auth_port = free_port(), free_port()
            conf = self.dir / "squid.conf"
            conf.write_text(SQUID_CONFIG.format(d=self.dir, open_port=self.open_port,
                                                auth_port=self.auth_port))
            self.proc = subprocess.Popen(
                ["squid", "-N", "-n", f"tiwoe2e{os.getpid()}", "-f", conf],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if (wait_for_port(self.open_port, self.proc, timeout=30)
                    and wait_for_port(self.auth_port, self.proc)):
                return
            stop_process(self.proc)
        raise RuntimeError("squid did not start: " + self.cache_log())

    def cache_log(self):
        p = self.dir / "cache.log"
        return p.read_text(errors="replace")[-2000:] if p.exists() else ""

    def log_size(self):
        p = self.dir / "access.log"
        return p.stat().st_size if p.exists() else 0

    def log_since(self, offset, count):
        """Access-log lines written after offset, as (status, method, URL, user):
        squid writes a line when a transaction ends, so this waits for count of them."""
        deadline = time.monotonic() + 10
        while True:
            with open(self.dir / "access.log", "rb") as f:
                f.seek(offset)
                lines = f.read().decode(errors="replace").splitlines()
            found = [tuple(l.split()[i] for i in (3, 5, 6, 7)) for l in lines
                     if "transaction-end-before-headers" not in l]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


DANTE_CONFIG = """
logoutput: {d}/danted.log
internal: 127.0.0.1 port = {port}
external: {external}
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }}
"""


class Dante:
    def __init__(self, directory, ns):
        self.dir = Path(directory)
        hosts = hosts_file(self.dir, ns.ip)
        for _ in range(5):
            self.port = free_port()
            conf = self.dir / "danted.conf"
            conf.write_text(DANTE_CONFIG.format(d=self.dir, port=self.port, external=ns.host_ip))
            self.proc = subprocess.Popen(
                private_hosts(["danted", "-f", conf, "-p", self.dir / "danted.pid", "-N", "1"], hosts),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_for_port(self.port, self.proc):
                return
            stop_process(self.proc)
        raise RuntimeError("danted did not start: " + (self.dir / "danted.log").read_text(errors="replace"))

    def stop(self):
        stop_process(self.proc)


class Microsocks:
    def __init__(self, directory, ns):
        hosts = hosts_file(directory, ns.ip)
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(
                private_hosts(["microsocks", "-i", "127.0.0.1", "-p", self.port,
                               "-u", USER, "-P", PASSWORD], hosts),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_for_port(self.port, self.proc):
                return
            stop_process(self.proc)
        raise RuntimeError("microsocks did not start")

    def stop(self):
        stop_process(self.proc)


STUNNEL_CONFIG = """
foreground = yes
pid =
output = {d}/stunnel.log
[proxy]
accept = 127.0.0.1:{port}
connect = 127.0.0.1:{target}
cert = {cert}
key = {key}
"""


class Stunnel:
    def __init__(self, directory, target_port, cert, key):
        self.dir = Path(directory)
        for _ in range(5):
            self.port = free_port()
            conf = self.dir / "stunnel.conf"
            conf.write_text(STUNNEL_CONFIG.format(d=self.dir, port=self.port, target=target_port,
                                                  cert=cert, key=key))
            self.proc = subprocess.Popen(["stunnel4", conf], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_for_port(self.port, self.proc):
                return
            stop_process(self.proc)
        raise RuntimeError("stunnel did not start")

    def stop(self):
        stop_process(self.proc)


# ---------------------------------------------------------------------------
# The recording proxy.

@dataclass
class Record:
    kind: str            # "http" (a request head), "connect" or "socks"
    data: bytes          # the head as read; for SOCKS the bytes of the whole handshake
    greeting: bytes = b""
    auth: bytes = b""
    request: bytes = b""
    target: tuple = ()   # (host, port) that the client asked for


@dataclass
class Behaviour:
    """What the proxy answers. None: the normal answer, and on to the origin."""
    connect_reply: bytes = None       # answer to CONNECT instead of 200
    http_reply: bytes = None          # answer to an absolute-form request instead of forwarding
    socks_method: int = None          # method to choose (0xFF refuses)
    socks_auth_status: int = 0        # status of the user/password sub-negotiation
    socks_reply: int = 0              # reply code to the CONNECT request
    socks_close: bool = False         # close right after the reply, whatever its code


def _read_until(conn, end):
    buf = b""
    while end not in buf:
        data = conn.recv(1)  # one byte at a time: nothing past the head is taken
        if not data:
            raise ConnectionError("closed")
        buf += data
    return buf


def _read_exact(conn, n):
    buf = b""
    while len(buf) < n:
        data = conn.recv(n - len(buf))
        if not data:
            raise ConnectionError("closed")
        buf += data
    return buf


def _pipe(a, b):
    def one_way(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass
    t = threading.Thread(target=one_way, args=(b, a), daemon=True)
    t.start()
    one_way(a, b)
    t.join(60)


class Recorder:
    def __init__(self, origin_ip, behaviour=None):
        self.origin_ip = origin_ip
        self.behaviour = behaviour or Behaviour()
        self.records = []
        self._lock = threading.Lock()
        self._sock = socket.create_server(("127.0.0.1", 0))
        self.port = self._sock.getsockname()[1]
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, scheme="http", userinfo=""):
        return f"{scheme}://{userinfo}127.0.0.1:{self.port}"

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def stop(self):
        self._closed = True
        self._sock.close()

    def _accept(self):
        while not self._closed:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _record(self, rec):
        with self._lock:
            self.records.append(rec)

    def _to_origin(self, port):
        return socket.create_connection((self.origin_ip, port), timeout=10)

    def _serve(self, conn):
        conn.settimeout(30)
        upstream = None
        try:
            first = conn.recv(1, socket.MSG_PEEK)
            if first == b"\x05":
                upstream = self._socks(conn)
            elif first:
                upstream = self._http(conn)
            if upstream is not None:
                upstream.settimeout(30)
                _pipe(conn, upstream)
        except (OSError, ConnectionError, ValueError):
            pass
        finally:
            for s in (conn, upstream):
                if s is not None:
                    s.close()

    def _http(self, conn):
        head = _read_until(conn, b"\r\n\r\n")
        method, target, _ = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ", 2)
        b = self.behaviour
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            self._record(Record("connect", head, target=(host, int(port))))
            if b.connect_reply is not None:
                conn.sendall(b.connect_reply)
                return None
            upstream = self._to_origin(int(port))
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            return upstream
        self._record(Record("http", head, target=(target, 0)))
        if b.http_reply is not None:
            conn.sendall(b.http_reply)
            return None
        authority = target.split("://", 1)[1].split("/", 1)[0]
        port = int(authority.rsplit(":", 1)[1]) if not authority.endswith("]") and ":" in authority else 80
        upstream = self._to_origin(port)
        upstream.sendall(head)
        return upstream

    def _socks(self, conn):
        b = self.behaviour
        greeting = _read_exact(conn, 2)
        greeting += _read_exact(conn, greeting[1])
        rec = Record("socks", b"", greeting=greeting)
        self._record(rec)
        methods = greeting[2:]
        method = b.socks_method if b.socks_method is not None else (2 if 2 in methods else 0)
        conn.sendall(bytes([5, method]))
        if method == 0xFF:
            return None
        if method == 2:
            auth = _read_exact(conn, 2)
            auth += _read_exact(conn, auth[1] + 1)
            auth += _read_exact(conn, auth[-1])
            rec.auth = auth
            conn.sendall(bytes([1, b.socks_auth_status]))
            if b.socks_auth_status != 0:
                return None
        request = _read_exact(conn, 4)
        atyp = request[3]
        if atyp == 1:
            request += _read_exact(conn, 4 + 2)
            host = socket.inet_ntop(socket.AF_INET, request[4:8])
        elif atyp == 4:
            request += _read_exact(conn, 16 + 2)
            host = socket.inet_ntop(socket.AF_INET6, request[4:20])
        else:
            request += _read_exact(conn, 1)
            request += _read_exact(conn, request[4] + 2)
            host = request[5:-2].decode("latin-1")
        rec.request = request
        rec.target = (host, int.from_bytes(request[-2:], "big"))
        upstream = None
        if b.socks_reply == 0 and not b.socks_close:
            upstream = self._to_origin(rec.target[1])
        # The bound address: IPv4 0.0.0.0:0.
        conn.sendall(bytes([5, b.socks_reply, 0, 1, 0, 0, 0, 0, 0, 0]))
        return upstream
