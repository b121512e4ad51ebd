"""nginx on loopback with a config and a document root in a temporary directory.

Served files (under /files/):
  random.bin   3 MiB + 17 bytes of random data, sent with Content-Length
  empty.bin    0 bytes
  text.txt     text that nginx gzips on the fly (chunked, no Content-Length)
/static/text.txt is served precompressed from text.txt.gz (gzip with Content-Length).
/moved answers 301 to /files/random.bin; /to-http (meant for the https listener) answers
302 to it on the plain listener; both keep the query. The access log records request
line, User-Agent, Accept-Encoding, status, the response's Content-Encoding and
Content-Length, the port and the Referer, one line per request.
"""

import gzip
import os
import subprocess
from pathlib import Path

from netutil import free_port, stop_process, wait_for_port

LOG_FORMAT = ('\'$request\t$http_user_agent\t$http_accept_encoding\t$status\t'
              '$sent_http_content_encoding\t$sent_http_content_length\t$server_port\t'
              '$http_referer\'')

CONFIG = """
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
    log_format e2e {log_format};
    access_log {d}/access.log e2e;
    types {{ text/plain txt; application/octet-stream bin; }}
    default_type application/octet-stream;
    gzip on;
    gzip_types text/plain;
    gzip_min_length 1;
    server {{
        listen 127.0.0.1:{http_port};
        listen 127.0.0.1:{https_port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {d}/www;
        location = /moved {{ return 301 /files/random.bin$is_args$args; }}
        location = /to-http {{ return 302 http://127.0.0.1:{http_port}/files/random.bin$is_args$args; }}
        location /static/ {{ gzip off; gzip_static on; }}
    }}
    server {{
        listen 127.0.0.1:{wrong_port} ssl;
        ssl_certificate {wrong_cert};
        ssl_certificate_key {wrong_key};
        root {d}/www;
    }}
}}
"""

TEXT = b"".join(b"line %05d: the quick brown fox jumps over the lazy dog\n" % i
                for i in range(4000))


class Nginx:
    def __init__(self, directory, authority, binary="/usr/sbin/nginx"):
        self.dir = Path(directory)
        self.authority = authority
        self.binary = binary
        www = self.dir / "www"
        (www / "files").mkdir(parents=True)
        (www / "static").mkdir()
        (self.dir / "tmp").mkdir()
        self.files = {
            "random.bin": os.urandom(3 * 1024 * 1024 + 17),
            "empty.bin": b"",
            "text.txt": TEXT,
        }
        for name, data in self.files.items():
            (www / "files" / name).write_bytes(data)
        (www / "static" / "text.txt").write_bytes(TEXT)
        (www / "static" / "text.txt.gz").write_bytes(gzip.compress(TEXT, mtime=0))
        self.proc = None
        self._start()

    def _start(self):
        # A port picked here may be taken by someone else before nginx binds it: retry.
        for _ in range(5):
            self.http_port, self.https_port, self.wrong_port = (free_port() for _ in range(3))
            conf = self.dir / "nginx.conf"
            conf.write_text(CONFIG.format(
                d=self.dir, log_format=LOG_FORMAT, http_port=self.http_port,
                https_port=self.https_port, wrong_port=self.wrong_port,
                cert=self.authority.server_cert, key=self.authority.server_key,
                wrong_cert=self.authority.wrong_cert, wrong_key=self.authority.wrong_key))
            self.proc = subprocess.Popen(
                [self.binary, "-p", str(self.dir), "-c", str(conf), "-e", str(self.dir / "error.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if all(wait_for_port(p, self.proc) for p in
                   (self.http_port, self.https_port, self.wrong_port)):
                return
            self.stop()
        raise RuntimeError("nginx did not start: " + self.error_log())

    def stop(self):
        stop_process(self.proc)
        self.proc = None

    def url(self, path, tls=False, host="127.0.0.1"):
        if tls:
            return f"https://{host}:{self.https_port}{path}"
        return f"http://{host}:{self.http_port}{path}"

    def error_log(self):
        p = self.dir / "error.log"
        return p.read_text(errors="replace") if p.exists() else ""

    def log_entries(self, needle):
        """Access-log entries whose request line contains needle, as dicts."""
        keys = ("request", "user_agent", "accept_encoding", "status",
                "content_encoding", "content_length", "port", "referer")
        p = self.dir / "access.log"
        lines = p.read_text(errors="replace").splitlines() if p.exists() else []
        return [dict(zip(keys, l.split("\t"))) for l in lines if needle in l.split("\t")[0]]
