"""A throw-away certificate authority and one server certificate for the sandbox's host names."""

import os
import subprocess


def _openssl(args, cwd):
    r = subprocess.run(["openssl", *args], cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args[:2])} failed:\n{r.stdout}")


def make_ca_and_server_cert(directory, hosts):
    """Writes ca.pem, ca.key, server.pem, server.key into directory; returns their paths.

    EC keys keep generation in the tens of milliseconds, so each sandbox makes its own."""
    os.makedirs(directory, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl(["req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3",
              "-subj", "/CN=Vorel sandbox test CA",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"], directory)
    san = ",".join([f"DNS:{h}" for h in hosts] + ["IP:127.0.0.1"])
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write(f"subjectAltName={san}\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    _openssl(["req", *ec, "-keyout", "server.key", "-out", "server.csr",
              "-subj", f"/CN={hosts[0]}"], directory)
    _openssl(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
              "-CAcreateserial", "-out", "server.pem", "-days", "3", "-extfile", "server.ext"],
             directory)
    return {
        "ca": os.path.join(directory, "ca.pem"),
        "cert": os.path.join(directory, "server.pem"),
        "key": os.path.join(directory, "server.key"),
    }
