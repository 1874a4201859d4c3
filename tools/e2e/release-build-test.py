#!/usr/bin/env python3
"""The release command as a publisher runs it, from another copy of the sources: the launcher it
builds is the same bytes as the test command's build, it is Authenticode-signed, published with
patches, uploaded to a WebDAV host, and it is the launcher that players then run.

    release-build-test.py --source DIR --exe VRN_Launcher.exe --publish-tool VRN_PUBLISH --work DIR
                          [-D NAME=VALUE ...]

--exe is the test command's own build (build/windows); when that build was signed, the linked
bytes beside it (VRN_Launcher.unsigned.exe) are compared. -D: the deployment settings that build
was configured with (VRN_UPDATE_BASE_URL, VRN_SITE_URL, VRN_TRUSTED_KEY_1/2), and the zstd library
(VRN_ZSTD_MINGW_DIR), passed on. The steps:
  1. a throwaway code-signing certificate and its CA, made with openssl, and a throwaway RFC 3161
     time-stamping service on 127.0.0.1 (`openssl ts -reply`);
  2. the sources copied to another folder; its tools/release/release.sh builds there (no compiler cache,
     at another time), signs with the certificate as a PKCS#12 file and its password in a file,
     time-stamped by that service, publishes version 1.0.0 of a small game and uploads it to nginx
     with WebDAV; then 1.1.0, whose archive changed inside, which it publishes with a patch from
     1.0.0, reports what a player on 1.0.0 downloads with and without patches, and uploads (after
     a dry run that lists it);
  3. the linked VRN_Launcher.unsigned.exe equals the first build's bytes, byte for byte;
  4. `osslsigncode verify` against the CA accepts the signed VRN_Launcher.exe and its time stamp,
     and refuses the unsigned file, a signed file with one byte changed, and the signed file
     against another CA; the signing script also signs with the certificate and key as PEM files;
  5. the host's manifest names the signed file (its hash and size);
and after each release the signed executable, under Wine (a copy of the build's prefix), brings
that version from the host: it installs 1.0.0, updates to 1.1.0 through the patch, and never
replaces itself.
"""

import argparse
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import e2e  # noqa: E402

check = e2e.Checks("release-build-test")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def make_certificates(folder):
    """A CA, a code-signing certificate it issued, another CA, and a time-stamping authority's
    certificate under a CA of its own, with its configuration for `openssl ts`; returns the paths
    by name."""
    os.makedirs(folder)
    p = {name: os.path.join(folder, name) for name in
         ("ca.key", "ca.pem", "sign.key", "sign.csr", "sign.pem", "sign.ext", "sign.p12", "password",
          "other-ca.key", "other-ca.pem", "tsa-ca.key", "tsa-ca.pem", "tsa.key", "tsa.csr", "tsa.pem", "tsa.ext",
          "tsa.cnf", "tsa.serial")}
    with open(p["password"], "w") as f:
        f.write("throwaway-" + os.urandom(8).hex() + "\n")
    with open(p["sign.ext"], "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    with open(p["tsa.ext"], "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n")
    with open(p["tsa.serial"], "w") as f:
        f.write("01\n")
    with open(p["tsa.cnf"], "w") as f:
        f.write(f"[tsa]\ndefault_tsa = throwaway\n[throwaway]\nserial = {p['tsa.serial']}\n"
                f"signer_cert = {p['tsa.pem']}\nsigner_key = {p['tsa.key']}\ncerts = {p['tsa-ca.pem']}\n"
                "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\naccuracy = secs:1\n"
                "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")
    for ca in ("ca", "other-ca", "tsa-ca"):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout", p[ca + ".key"],
                        "-out", p[ca + ".pem"], "-days", "30", "-subj", f"/CN=VRN throwaway {ca}",
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"], check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-newkey", "rsa:3072", "-nodes", "-keyout", p["sign.key"], "-out", p["sign.csr"],
                    "-subj", "/CN=VRN throwaway publisher"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", p["sign.csr"], "-CA", p["ca.pem"], "-CAkey", p["ca.key"],
                    "-CAcreateserial", "-out", p["sign.pem"], "-days", "30", "-extfile", p["sign.ext"]],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-newkey", "rsa:3072", "-nodes", "-keyout", p["tsa.key"], "-out", p["tsa.csr"],
                    "-subj", "/CN=VRN throwaway time-stamping authority"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", p["tsa.csr"], "-CA", p["tsa-ca.pem"], "-CAkey", p["tsa-ca.key"],
                    "-CAcreateserial", "-out", p["tsa.pem"], "-days", "30", "-extfile", p["tsa.ext"]],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", p["sign.pem"], "-inkey", p["sign.key"], "-certfile",
                    p["ca.pem"], "-out", p["sign.p12"], "-passout", "file:" + p["password"]],
                   check=True, capture_output=True)
    return p


class TimeStampingAuthority:
    """An RFC 3161 service on 127.0.0.1 that answers each request with `openssl ts -reply`."""

    def __init__(self, config):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with tempfile.NamedTemporaryFile(suffix=".tsq") as f:
                    f.write(query)
                    f.flush()
                    reply = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", f.name,
                                            "-out", "/dev/stdout"], capture_output=True).stdout
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


def verify(exe, ca, tsa_ca=None):
    result = run(["osslsigncode", "verify", "-CAfile", ca, *(["-TSA-CAfile", tsa_ca] if tsa_ca else []), "-in", exe])
    output = (result.stdout + result.stderr).strip()
    return result.returncode == 0, output.splitlines()[-1:], output


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--publish-tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("-D", dest="defines", action="append", default=[])
    args = parser.parse_args()
    e2e.use_publish_tool(args.publish_tool)
    for program in ("osslsigncode", "openssl", "cmake", "ninja", "rclone"):
        if not shutil.which(program):
            sys.exit(f"release-build-test: {program} is missing (tools/dev/install-deps.sh installs it)")
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    first = os.path.abspath(args.exe)
    first_unsigned = os.path.join(os.path.dirname(first), "VRN_Launcher.unsigned.exe")
    if os.path.exists(first_unsigned):
        first = first_unsigned

    # 1. The certificate.
    cert = make_certificates(os.path.join(work, "certificate"))

    # 2. The release command of another copy of the sources, with the first build's settings.
    source = os.path.join(work, "elsewhere", "sources")
    shutil.copytree(os.path.abspath(args.source), source, symlinks=True,
                    ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
    build = os.path.join(work, "elsewhere", "build")
    defines = dict(d.split("=", 1) for d in args.defines)
    env = dict(os.environ, CCACHE_DISABLE="1", RCLONE_CONFIG=os.path.join(work, "rclone.conf"))
    open(env["RCLONE_CONFIG"], "w").close()  # no configuration of the user's
    if defines.get("VRN_ZSTD_MINGW_DIR"):
        env["VRN_ZSTD_MINGW_DIR"] = defines["VRN_ZSTD_MINGW_DIR"]
    settings = []
    for name, option in (("VRN_UPDATE_BASE_URL", "--update-base-url"), ("VRN_SITE_URL", "--site-url"),
                         ("VRN_TRUSTED_KEY_1", "--trusted-key-1"), ("VRN_TRUSTED_KEY_2", "--trusted-key-2")):
        if defines.get(name):
            settings += [option, defines[name]]
    # 1.1.0 inserts an asset into the archive, which shifts the rest: it comes as a patch.
    games = {"1.0.0": {"Data/arhiva.pak": e2e.noise(1, 600000) + e2e.text(2, 300000) + e2e.noise(3, 600000),
                       "readme.txt": e2e.text(4, 2000)},
             "1.1.0": {"Data/arhiva.pak": e2e.noise(1, 600000) + e2e.noise(5, 50000) + e2e.text(2, 300000) +
                       e2e.noise(3, 600000), "readme.txt": e2e.text(6, 2000)}}
    out = os.path.join(work, "publication")
    host_root = os.path.join(work, "host")
    os.makedirs(host_root)
    unsigned = os.path.join(build, "VRN_Launcher.unsigned.exe")
    signed = os.path.join(build, "VRN_Launcher.exe")
    nginx = e2e.Nginx(os.path.join(work, "nginx"), host_root, dav=True)
    tsa = TimeStampingAuthority(cert["tsa.cnf"])
    wine = None
    try:
        remote = f":webdav,url='{nginx.url}':embers"
        wine = e2e.own_wine_session(os.path.dirname(os.path.abspath(args.exe)), os.path.join(work, "wine"), fresh=True)
        own = e2e.Publisher(args.publish_tool).own_names()
        player = os.path.join(work, "player")
        outputs = {}
        for version, game in games.items():
            folder = os.path.join(work, "game-" + version)
            e2e.write_game(folder, game)
            command = ["bash", os.path.join(source, "tools", "release", "release.sh"), "--game", folder, "--version", version,
                       "--key", e2e.KEY, "--out", out, "--level", "3", "--build-dir", build,
                       "--publish-tool", args.publish_tool, "--development-settings", *settings,
                       "--pkcs12", cert["sign.p12"], "--password-file", cert["password"], "--timestamp", tsa.url,
                       "--remote", remote]
            if version == "1.1.0":
                result = run(command + ["--dry-run"], env=env)
                listed = [line for line in result.stdout.splitlines() if line.startswith("would send ")]
                check(result.returncode == 0 and len(listed) >= 4 and
                      e2e.tree(os.path.join(host_root, "embers")) != e2e.tree(out),
                      f"a dry run of the release lists {len(listed)} files to send and sends none")
            started = time.monotonic()
            result = run(command, env=env)
            outputs[version] = result.stdout
            check(result.returncode == 0, f"tools/release/release.sh releases {version} in {time.monotonic() - started:.0f} s" +
                  ("" if result.returncode == 0 else ": " + (result.stdout + result.stderr)[-3000:]))
            if result.returncode != 0:
                break
            check(e2e.tree(os.path.join(host_root, "embers")) == e2e.tree(out),
                  "the host holds the publication, file for file")
            # A player's launcher, the signed one, brings this version from the host under Wine.
            launcher = e2e.Launcher(signed, wine)
            exe = os.path.join(player, "VRN", launcher.name)
            if not os.path.exists(exe):
                launcher.place(player)
            with open(os.path.join(work, f"player-{version}.err"), "wb") as f:
                code = launcher.run(exe, nginx.url + "embers/", os.path.join(player, "state"), stderr=f)
            problems = e2e.differences(os.path.join(player, "VRN", "Joc"), folder, own)
            check(code == 0 and not problems, f"the signed launcher brings {version} from the host under Wine (exit "
                  f"{code}{', ' + ', '.join(problems[:3]) if problems else ''})")
        if check.failed:
            return check.summary()
        log = e2e.read_bytes(wine.log_file() or os.devnull).decode(errors="replace")
        check("launcher: " not in log and e2e.read_bytes(os.path.join(player, "VRN", "VRN_Launcher.exe")) ==
              e2e.read_bytes(signed), "the signed launcher is the published one: it never replaced itself")
        check("petic: Data/arhiva.pak din Data/arhiva.pak" in log and "descarc fisierul intreg" not in log,
              "the update to 1.1.0 came through the patch")
    finally:
        if wine:
            wine.stop()
        tsa.stop()
        nginx.stop()
    check("release: VRN_Launcher.exe will be signed" in outputs["1.0.0"] and
          "release: VRN_Launcher.exe as signed: sha256 " in outputs["1.0.0"],
          "the release says the launcher is signed, with its hash before and after signing")
    report = [line for line in outputs["1.1.0"].splitlines() if line.startswith("from version 1.0.0")]
    check(len(report) == 1 and "(1 by patch)" in report[0], f"the second release reports the update from 1.0.0: {report}")

    # 3. The same bytes as the test command's build.
    same = e2e.read_bytes(unsigned) == e2e.read_bytes(first)
    check(same, f"the release's linked bytes equal the test command's build ({os.path.getsize(unsigned)} bytes, "
                f"sha256 {hashlib.sha256(e2e.read_bytes(unsigned)).hexdigest()[:16]}…)")
    if not same:
        a, b = e2e.read_bytes(unsigned), e2e.read_bytes(first)
        diff = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        print(f"     sizes {len(a)} and {len(b)}; first difference at byte {diff:#x}")

    # 4. The signature.
    ok, last, output = verify(signed, cert["ca.pem"], cert["tsa-ca.pem"])
    check(ok and "Timestamp Server Signature verification: ok" in output,
          f"osslsigncode verifies the signed executable against the CA, time-stamped {last}")
    ok, _, _ = verify(unsigned, cert["ca.pem"])
    check(not ok, "the unsigned executable does not verify")
    ok, _, _ = verify(signed, cert["other-ca.pem"])
    check(not ok, "the signed executable does not verify against another CA")
    tampered = os.path.join(work, "tampered.exe")
    data = bytearray(e2e.read_bytes(signed))
    data[len(data) // 3] ^= 0x01  # inside the code, well before the signature
    with open(tampered, "wb") as f:
        f.write(data)
    ok, _, _ = verify(tampered, cert["ca.pem"])
    check(not ok, "a signed executable with one byte changed does not verify")
    pem_signed = os.path.join(work, "pem-signed.exe")
    result = run(["bash", os.path.join(e2e.TOOLS, "release", "sign-launcher.sh"), unsigned, pem_signed, "--cert", cert["sign.pem"],
                  "--key", cert["sign.key"]])
    ok = result.returncode == 0 and verify(pem_signed, cert["ca.pem"])[0]
    check(ok, "the signing script signs with a PEM certificate and key too" + (result.stderr.strip() and
                                                                               ": " + result.stderr.strip()))

    # 5. The host's manifest names the signed file.
    manifest = e2e.read_bytes(os.path.join(out, "manifest.txt")).decode()
    line = next((l for l in manifest.splitlines() if l.startswith("launcher ")), "")
    want = f"launcher {hashlib.sha256(e2e.read_bytes(signed)).hexdigest()} {os.path.getsize(signed)} "
    check(line.startswith(want), "the manifest's launcher line has the signed file's hash and size")
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
