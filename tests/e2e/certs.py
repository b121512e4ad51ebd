"""A throwaway certificate authority made with the openssl command at test time.

The program trusts it when run with SSL_CERT_FILE (or SSL_CERT_DIR) pointing at it;
no key ever leaves the temporary directory.
"""

import ssl
import subprocess
from pathlib import Path


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Authority:
    def __init__(self, directory):
        self.dir = Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.cert = self.dir / "ca.pem"
        self.key = self.dir / "ca.key"
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2",
                 "-subj", "/CN=tiwo e2e test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.dir)
        # A directory in the hashed layout that SSL_CERT_DIR expects.
        self.cert_dir = self.dir / "certs"
        self.cert_dir.mkdir(exist_ok=True)
        (self.cert_dir / "ca.pem").write_bytes(self.cert.read_bytes())
        _openssl("rehash", self.cert_dir, cwd=self.dir)
        # The server certificate: both loopback names.
        self.server_cert, self.server_key = self.issue("server", "localhost",
                                                       "IP:127.0.0.1,DNS:localhost")
        # Signed by the same authority, but for a name that no test connects to.
        self.wrong_cert, self.wrong_key = self.issue("wrong", "elsewhere.test",
                                                     "DNS:elsewhere.test")

    @property
    def env(self):
        """Environment that makes the program trust this authority."""
        return {"SSL_CERT_FILE": str(self.cert)}

    def issue(self, name, cn, san):
        key, csr, cert = (self.dir / f"{name}.{x}" for x in ("key", "csr", "pem"))
        ext = self.dir / f"{name}.ext"
        ext.write_text(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={cn}", cwd=self.dir)
        _openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key,
                 "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext,
                 cwd=self.dir)
        return cert, key

    def server_context(self, wrong_name=False):
        """A Python TLS server context with the server (or the wrong-name) certificate."""
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if wrong_name:
            ctx.load_cert_chain(self.wrong_cert, self.wrong_key)
        else:
            ctx.load_cert_chain(self.server_cert, self.server_key)
        # Offered so that a client that sent ALPN would get one selected.
        ctx.set_alpn_protocols(["h2", "http/1.1"])
        return ctx
