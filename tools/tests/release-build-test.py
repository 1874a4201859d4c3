#!/usr/bin/env python3
"""The Windows build as a publisher ships it: built again elsewhere it gives the same bytes, it is
Authenticode-signed when given a certificate, and the signed file is what runs and is published.

    release-build-test.py --source DIR --exe VRN_Launcher.exe --publish-tool VRN_PUBLISH --work DIR
                          [-D NAME=VALUE ...]

--exe is the test command's own build (build/windows); when that build was signed, the linked
bytes beside it (VRN_Launcher.unsigned.exe) are compared. -D: the settings that build was
configured with (deployment settings, keys, the zstd library), passed on to the second build.
The steps:
  1. a throwaway code-signing certificate and its CA, made with openssl;
  2. the sources copied to another folder and built there again (toolchain file, Release, no
     compiler cache, at another time), with the certificate as a PKCS#12 file and its password in
     a file: the linked VRN_Launcher.unsigned.exe equals the first build's bytes, byte for byte;
  3. `osslsigncode verify` against the CA accepts the signed VRN_Launcher.exe, and refuses the
     unsigned file, a signed file with one byte changed, and the signed file against another CA;
     the signing script also signs with the certificate and key as PEM files;
  4. vrn-publish publishes a small game with the signed executable: the manifest's launcher line
     has the signed file's size and hash;
  5. the signed executable, under Wine (a copy of the build's prefix), installs that game from
     nginx, and does not replace itself: it is the published launcher.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2e  # noqa: E402

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def make_certificates(folder):
    """A CA and a code-signing certificate it issued; returns the paths by name."""
    os.makedirs(folder)
    p = {name: os.path.join(folder, name) for name in
         ("ca.key", "ca.pem", "sign.key", "sign.csr", "sign.pem", "sign.ext", "sign.p12", "password",
          "other-ca.key", "other-ca.pem")}
    with open(p["password"], "w") as f:
        f.write("throwaway-" + os.urandom(8).hex() + "\n")
    with open(p["sign.ext"], "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    for ca in ("ca", "other-ca"):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout", p[ca + ".key"],
                        "-out", p[ca + ".pem"], "-days", "30", "-subj", f"/CN=VRN throwaway {ca}",
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"], check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-newkey", "rsa:3072", "-nodes", "-keyout", p["sign.key"], "-out", p["sign.csr"],
                    "-subj", "/CN=VRN throwaway publisher"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", p["sign.csr"], "-CA", p["ca.pem"], "-CAkey", p["ca.key"],
                    "-CAcreateserial", "-out", p["sign.pem"], "-days", "30", "-extfile", p["sign.ext"]],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", p["sign.pem"], "-inkey", p["sign.key"], "-certfile",
                    p["ca.pem"], "-out", p["sign.p12"], "-passout", "file:" + p["password"]],
                   check=True, capture_output=True)
    return p


def verify(exe, ca):
    result = run(["osslsigncode", "verify", "-CAfile", ca, "-in", exe])
    return result.returncode == 0, (result.stdout + result.stderr).strip().splitlines()[-1:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--publish-tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("-D", dest="defines", action="append", default=[])
    args = parser.parse_args()
    for program in ("osslsigncode", "openssl", "cmake", "ninja"):
        if not shutil.which(program):
            sys.exit(f"release-build-test: {program} is missing (tools/install-deps.sh installs it)")
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    first = os.path.abspath(args.exe)
    first_unsigned = os.path.join(os.path.dirname(first), "VRN_Launcher.unsigned.exe")
    if os.path.exists(first_unsigned):
        first = first_unsigned

    # 1. The certificate.
    cert = make_certificates(os.path.join(work, "certificate"))

    # 2. Another folder, another time, no cache: the same bytes.
    source = os.path.join(work, "elsewhere", "sources")
    shutil.copytree(os.path.abspath(args.source), source, symlinks=True,
                    ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
    build = os.path.join(work, "elsewhere", "build")
    env = dict(os.environ, CCACHE_DISABLE="1")
    configure = ["cmake", "-S", source, "-B", build, "-G", "Ninja",
                 "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "mingw-w64.cmake"),
                 "-DCMAKE_BUILD_TYPE=Release", "-DVRN_BUILD_TESTS=OFF",
                 "-DVRN_SIGN_PKCS12=" + cert["sign.p12"], "-DVRN_SIGN_PASSWORD_FILE=" + cert["password"],
                 *("-D" + d for d in args.defines)]
    result = run(configure, env=env)
    check(result.returncode == 0 and "VRN_Launcher.exe will be signed" in result.stdout,
          "the second build is configured, with a certificate" + ("" if result.returncode == 0 else
                                                                 ": " + result.stderr[-2000:]))
    started = time.monotonic()
    result = run(["cmake", "--build", build, "--target", "VRN_Launcher", "-j", os.environ.get("VRN_JOBS", "2")],
                 env=env)
    check(result.returncode == 0, f"the second build links and signs in {time.monotonic() - started:.0f} s" +
          ("" if result.returncode == 0 else ": " + (result.stdout + result.stderr)[-3000:]))
    if failures:
        return 1
    unsigned = os.path.join(build, "VRN_Launcher.unsigned.exe")
    signed = os.path.join(build, "VRN_Launcher.exe")
    same = e2e.read_bytes(unsigned) == e2e.read_bytes(first)
    check(same, f"the second build's linked bytes equal the first build's ({os.path.getsize(unsigned)} bytes, "
                f"sha256 {hashlib.sha256(e2e.read_bytes(unsigned)).hexdigest()[:16]}…)")
    if not same:
        a, b = e2e.read_bytes(unsigned), e2e.read_bytes(first)
        diff = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        print(f"     sizes {len(a)} and {len(b)}; first difference at byte {diff:#x}")

    # 3. The signature.
    ok, last = verify(signed, cert["ca.pem"])
    check(ok, f"osslsigncode verifies the signed executable against the CA {last}")
    ok, _ = verify(unsigned, cert["ca.pem"])
    check(not ok, "the unsigned executable does not verify")
    ok, _ = verify(signed, cert["other-ca.pem"])
    check(not ok, "the signed executable does not verify against another CA")
    tampered = os.path.join(work, "tampered.exe")
    data = bytearray(e2e.read_bytes(signed))
    data[len(data) // 3] ^= 0x01  # inside the code, well before the signature
    with open(tampered, "wb") as f:
        f.write(data)
    ok, _ = verify(tampered, cert["ca.pem"])
    check(not ok, "a signed executable with one byte changed does not verify")
    pem_signed = os.path.join(work, "pem-signed.exe")
    result = run(["bash", os.path.join(e2e.TOOLS, "sign-launcher.sh"), unsigned, pem_signed, "--cert", cert["sign.pem"],
                  "--key", cert["sign.key"]])
    ok, _ = verify(pem_signed, cert["ca.pem"]) if result.returncode == 0 else (False, None)
    check(ok, "the signing script signs with a PEM certificate and key too" + (result.stderr.strip() and
                                                                               ": " + result.stderr.strip()))

    # 4. Published: the manifest names the signed file.
    game = os.path.join(work, "game")
    e2e.write_game(game, {"Data/a.pak": e2e.noise(1, 300000), "readme.txt": e2e.text(2, 2000)})
    srv = os.path.join(work, "srv")
    os.makedirs(srv)
    result = run([args.publish_tool, "publish", "--game", game, "--launcher", signed, "--version", "1.0.0",
                  "--key", e2e.KEY, "--out", os.path.join(srv, "pub"), "--level", "3"])
    check(result.returncode == 0, "vrn-publish publishes the game with the signed launcher" +
          ("" if result.returncode == 0 else ": " + result.stderr.strip()))
    manifest = e2e.read_bytes(os.path.join(srv, "pub", "manifest.txt")).decode()
    line = next((l for l in manifest.splitlines() if l.startswith("launcher ")), "")
    want = f"launcher {hashlib.sha256(e2e.read_bytes(signed)).hexdigest()} {os.path.getsize(signed)} "
    check(line.startswith(want), "the manifest's launcher line has the signed file's hash and size")

    # 5. The signed executable runs under Wine and installs the game; it is the published launcher,
    # so it does not replace itself.
    nginx = wine = None
    try:
        nginx = e2e.Nginx(os.path.join(work, "nginx"), srv)
        shared = os.path.join(os.path.dirname(os.path.abspath(args.exe)), "wine")
        if os.path.exists(os.path.join(shared, "prefix", ".vrn-ready")):
            e2e.copy_wine_prefix(shared, os.path.join(work, "wine"))
        wine = e2e.WineSession(os.path.join(work, "wine"), fresh=True)
        launcher = e2e.Launcher(signed, wine)
        exe = launcher.place(os.path.join(work, "player"))
        err = os.path.join(work, "player", "run.err")
        with open(err, "wb") as f:
            code = launcher.run(exe, nginx.url + "pub/", os.path.join(work, "player", "state"), stderr=f)
        joc = os.path.join(work, "player", "VRN", "Joc")
        own = e2e.Publisher(args.publish_tool).own_names()
        problems = e2e.differences(joc, game, own)
        log = e2e.read_bytes(wine.log_file() or os.devnull).decode(errors="replace")
        check(code == 0 and not problems, f"the signed executable installs the game under Wine (exit {code}"
              f"{', ' + ', '.join(problems[:3]) if problems else ''})")
        check(e2e.read_bytes(exe) == e2e.read_bytes(signed) and "launcher: " not in log,
              "it is the published launcher: it did not replace itself")
    finally:
        if wine:
            wine.stop()
        if nginx:
            nginx.stop()
    if failures:
        print(f"release-build-test: {len(failures)} checks failed")
        return 1
    print("release-build-test: all checks ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
