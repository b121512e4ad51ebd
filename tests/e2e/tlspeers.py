"""TLS peers for the e2e tests: `openssl s_server` on a loopback port, and server
certificates with chosen validity dates, issued by the test authority (certs.Authority)
with `openssl ca`, which takes dates in the past or the future."""

import subprocess
import tempfile
import time
from pathlib import Path

from netutil import free_port, stop_process


def issue_dated(ca, name, san, start, end):
    """A P-256 server certificate valid from start to end (YYYYMMDDHHMMSSZ)."""
    work = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=ca.dir))
    (work / "index").write_text("")
    (work / "serial").write_text("2000\n")
    (work / "ca.cnf").write_text(
        "[ca]\ndefault_ca = tca\n[tca]\ndatabase = index\nnew_certs_dir = .\nserial = serial\n"
        "default_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n")
    (work / "leaf.ext").write_text(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                                   "extendedKeyUsage=serverAuth\n")
    key, csr, cert = work / "leaf.key", work / "leaf.csr", work / "leaf.pem"
    for args in (["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", key, "-out", csr, "-subj", "/CN=tiwo test server"],
                 ["ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", ca.cert, "-keyfile", ca.key,
                  "-in", csr, "-out", cert, "-extfile", "leaf.ext", "-startdate", start, "-enddate", end]):
        subprocess.run(["openssl", *map(str, args)], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return cert, key


class SServer:
    """`openssl s_server -www -msg` on 127.0.0.1; everything it prints goes to a log."""

    def __init__(self, directory, cert, key, extra=()):
        self.dir = Path(directory)
        self.proc = None
        for _ in range(5):  # another process may take the port between probe and bind
            self.port = free_port()
            self.log_path = self.dir / f"s_server.{self.port}.log"
            with open(self.log_path, "wb") as log:
                self.proc = subprocess.Popen(
                    ["openssl", "s_server", "-accept", f"127.0.0.1:{self.port}", "-cert", str(cert),
                     "-key", str(key), "-www", "-msg", *extra],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            if self._wait_for_accept():
                return
            self.stop()
        raise RuntimeError(f"s_server did not start: {self.log()}")

    def _wait_for_accept(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if "ACCEPT" in self.log():
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def url(self, path="/", host="localhost"):
        return f"https://{host}:{self.port}{path}"

    def log(self):
        return self.log_path.read_text(errors="replace")

    def stop(self):
        stop_process(self.proc)
