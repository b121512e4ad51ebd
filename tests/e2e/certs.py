"""A throwaway certificate authority made with the openssl command at test time.

The program trusts it when run with SSL_CERT_FILE (or SSL_CERT_DIR) pointing at it;
no key ever leaves the temporary directory.
"""

import uuid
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
        # The authorities sign with RSA: Wine's chain engine refuses an ECDSA
        # signature whose r or s is shorter than 32 bytes (about 1 in 128).
        _openssl("req", "-x509", "-newkey", "rsa:2048",
                 "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2",
                 # A name of its own: parallel test processes each make an authority,
                 # and a chain engine that finds roots by name must not mix them up.
                 "-subj", f"/CN=tiwo e2e test CA {uuid.uuid4().hex[:12]}",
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
        # An intermediate authority; the server sends it along with its leaf.
        self.mid_cert, self.mid_key = self.issue(
            "mid", "tiwo e2e intermediate", None, key_type="rsa",
            ext="basicConstraints=critical,CA:TRUE,pathlen:0\n"
                "keyUsage=critical,keyCertSign,cRLSign\n")
        leaf, self.chain_key = self.issue("leaf", "localhost", "IP:127.0.0.1,DNS:localhost",
                                          issuer=(self.mid_cert, self.mid_key))
        self.chain_cert = self.dir / "chain.pem"
        self.chain_cert.write_bytes(leaf.read_bytes() + self.mid_cert.read_bytes())

    @property
    def env(self):
        """Environment that makes the program trust this authority."""
        return {"SSL_CERT_FILE": str(self.cert)}

    def issue(self, name, cn, san, ext=None, issuer=None, key_type="ec"):
        key, csr, cert = (self.dir / f"{name}.{x}" for x in ("key", "csr", "pem"))
        ca_cert, ca_key = issuer or (self.cert, self.key)
        extfile = self.dir / f"{name}.ext"
        extfile.write_text(ext or (f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
                                   "keyUsage=critical,digitalSignature\n"
                                   "extendedKeyUsage=serverAuth\n"))
        new_key = ["-newkey", "rsa:2048"] if key_type == "rsa" else \
            ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]
        _openssl("req", "-new", *new_key,
                 "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={cn}", cwd=self.dir)
        _openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
                 "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", extfile,
                 cwd=self.dir)
        return cert, key

    def server_context(self, cert="server"):
        """A Python TLS server context. cert: "server" (loopback names, signed by the
        authority), "wrong" (another name) or "chain" (loopback names, signed by an
        intermediate that the server sends along)."""
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*{"server": (self.server_cert, self.server_key),
                              "wrong": (self.wrong_cert, self.wrong_key),
                              "chain": (self.chain_cert, self.chain_key)}[cert])
        # Offered so that a client that sent ALPN would get one selected.
        ctx.set_alpn_protocols(["h2", "http/1.1"])
        return ctx
