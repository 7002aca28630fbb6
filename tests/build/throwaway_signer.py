"""A throwaway certificate authority for the tests of scripts/sign.sh, made
with openssl in a folder of the caller's: a CA, two code-signing
certificates it issued, each packed with its key as PKCS#12 (one with a
password, one without), a time-stamping certificate, and an RFC 3161
time-stamp server on the loopback that answers with it.

    signer = make_signer(folder)
    result = sign(path, pkcs12=signer.pkcs12, password=signer.password)
    with TimeStampServer(signer) as server: ... server.url, server.requests
"""
import http.server
import os
import subprocess
import threading
from types import SimpleNamespace

HERE = os.path.dirname(os.path.abspath(__file__))
SIGN_SH = os.path.normpath(os.path.join(HERE, "..", "..", "scripts", "sign.sh"))

# Key usage digitalSignature and extended key usage codeSigning for the
# signers, as Authenticode asks; timeStamping (critical) for the server.
OPENSSL_CONFIG = """\
[req]
distinguished_name = name
[name]
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[time_stamping]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
default_tsa = server
[server]
serial = {serial}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.57264.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
"""


def openssl(*args, cwd):
    result = subprocess.run(("openssl",) + args, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (" ".join(args),
                                                     result.stderr.decode(errors="replace")))
    return result.stdout


def make_signer(folder, password="throwaway password"):
    """The CA and its certificates in folder. Returns a namespace: ca (PEM),
    pkcs12 and password (the first signer), open_pkcs12 (the second signer,
    empty password), the subjects of both, and the server's files."""
    os.makedirs(folder, exist_ok=True)
    config = os.path.join(folder, "openssl.cnf")
    with open(config, "w") as f:
        f.write(OPENSSL_CONFIG.format(serial=os.path.join(folder, "tsa.serial")))
    with open(os.path.join(folder, "tsa.serial"), "w") as f:
        f.write("01\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "2", "-subj", "/CN=Throwaway test CA",
            "-config", config, "-extensions", "ca", cwd=folder)

    def issue(stem, subject, extensions, serial):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", stem + ".key",
                "-out", stem + ".csr", "-subj", subject, "-config", config, cwd=folder)
        openssl("x509", "-req", "-in", stem + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-set_serial", str(serial), "-days", "2", "-out", stem + ".pem",
                "-extfile", config, "-extensions", extensions, cwd=folder)

    def pack(stem, secret):
        openssl("pkcs12", "-export", "-inkey", stem + ".key", "-in", stem + ".pem",
                "-certfile", "ca.pem", "-out", stem + ".p12", "-passout", "pass:" + secret,
                cwd=folder)
        return os.path.join(folder, stem + ".p12")

    issue("signer", "/CN=Throwaway test signer", "code_signing", 2)
    issue("other", "/CN=Throwaway second signer", "code_signing", 3)
    issue("tsa", "/CN=Throwaway time-stamp server", "time_stamping", 4)
    return SimpleNamespace(
        folder=folder, config=config, ca=os.path.join(folder, "ca.pem"),
        pkcs12=pack("signer", password), password=password,
        subject="/CN=Throwaway test signer",
        open_pkcs12=pack("other", ""), open_subject="/CN=Throwaway second signer",
        tsa_cert=os.path.join(folder, "tsa.pem"), tsa_key=os.path.join(folder, "tsa.key"))


def sign(*args, **variables):
    """Runs bash scripts/sign.sh args with only the UNINSTALL_SIGN_*
    variables given (pkcs12=..., password=..., timestamp_url=...; None
    leaves one unset). The CompletedProcess, output as text."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("UNINSTALL_SIGN_")}
    for name, value in variables.items():
        if value is not None:
            env["UNINSTALL_SIGN_" + name.upper()] = value
    return subprocess.run(["bash", SIGN_SH] + list(args), env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)


class TimeStampServer:
    """An RFC 3161 server on a free loopback port while the with-block
    runs: each POSTed query is answered by openssl ts -reply with the
    throwaway time-stamping certificate. requests counts the queries."""

    def __init__(self, signer):
        self.signer = signer
        self.requests = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                outer.requests += 1
                reply = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", signer.config, "-queryfile",
                     "/dev/stdin", "-inkey", signer.tsa_key, "-signer", signer.tsa_cert,
                     "-chain", signer.ca, "-out", "/dev/stdout"],
                    input=query, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                self.send_response(200 if reply.returncode == 0 else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply.stdout)))
                self.end_headers()
                self.wfile.write(reply.stdout)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.thread.join()
        self.server.server_close()
