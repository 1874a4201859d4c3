#!/usr/bin/env python3
"""The release command as a publisher runs it, from another copy of the sources: the launcher it
builds is the same bytes as the test command's build, it is Authenticode-signed, published with
patches, uploaded to a WebDAV host, and it is the launcher that players then run.

    release-build-test.py --source DIR --exe VRN_Launcher.exe --publish-tool VRN_PUBLISH --work DIR
                          [-D NAME=VALUE ...]

--exe is the test command's own build (build/windows), never signed. -D: the deployment settings
that build was configured with (VRN_UPDATE_BASE_URL, VRN_SITE_URL, VRN_TRUSTED_KEY_1/2), and the
zstd library (VRN_ZSTD_MINGW_DIR), passed on. The steps:
  1. a throwaway code-signing certificate and its CA, made with openssl, and a throwaway RFC 3161
     time-stamping service on 127.0.0.1 (`openssl ts -reply`);
  2. the sources copied to another folder and committed there; its tools/release/release.sh prints
     its usage for --help and refuses, before building anything, a release without a certificate,
     a password file that other users can read and a libzstd not built from the pinned source;
     then it builds there (no compiler cache, at another time), signs with the certificate as a
     PKCS#12 file and its password in a file, time-stamped by that service, publishes version
     1.0.0 of a small game and uploads it to nginx with WebDAV; then 1.1.0 (from a changed tree),
     whose archive changed inside, which it publishes with a patch from 1.0.0, reports what a
     player on 1.0.0 downloads with and without patches, and uploads (after a dry run that lists
     it); the same linked bytes keep the same signed file;
  3. the linked VRN_Launcher.unsigned.exe equals the first build's bytes, byte for byte, and each
     release's build record holds the commit, whether the tree was clean, the settings, the key
     ids, the tools' versions and both files' hashes; the README's check of a published launcher
     (its signature moved onto the first build) gives the published bytes, and fails for a build
     with one byte changed;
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


def commit_all(source):
    """Makes the copied sources one commit, as a publisher's checkout is; returns its id."""
    git = ["git", "-C", source, "-c", "user.name=VRN test", "-c", "user.email=test@example.invalid"]
    env = dict(os.environ, GIT_AUTHOR_DATE="2026-01-01T00:00:00Z", GIT_COMMITTER_DATE="2026-01-01T00:00:00Z")
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "the sources"]):
        subprocess.run(git + command, check=True, capture_output=True, env=env)
    return run(git + ["rev-parse", "HEAD"]).stdout.strip()


def refusals(source, build, cert, env, defines):
    """--help, and the releases refused before anything is built: each with its own message."""
    script = os.path.join(source, "tools", "release", "release.sh")
    result = run(["bash", script, "--help"], env=env)
    check(result.returncode == 0 and "--unsigned" in result.stdout and not result.stderr.strip(),
          f"release.sh --help prints the usage and exits 0 (exit {result.returncode})")
    base = ["bash", script, "--game", source, "--version", "0.0.1", "--key", e2e.KEY, "--out",
            os.path.join(os.path.dirname(build), "refused-out"), "--build-dir", build, "--development-settings"]
    open_password = os.path.join(os.path.dirname(cert["password"]), "password-0644")
    shutil.copyfile(cert["password"], open_password)
    os.chmod(open_password, 0o644)
    zstd = os.path.join(os.path.dirname(build), "zstd-unpinned")
    shutil.copytree(defines.get("VRN_ZSTD_MINGW_DIR") or os.path.join(source, "build", "deps", "zstd-mingw"), zstd)
    with open(os.path.join(zstd, "source.sha256"), "w") as f:
        f.write("0" * 64 + "  libzstd_1.5.5+dfsg2-1.dsc\n")
    pkcs12 = ["--pkcs12", cert["sign.p12"]]
    cases = (
        ("a release without a certificate", base, env, 2, "--unsigned to release"),
        ("a password file that other users can read", base + pkcs12 + ["--password-file", open_password], env, 1,
         "chmod 600"),
        ("a libzstd not built from the pinned source", base + pkcs12 + ["--password-file", cert["password"]],
         dict(env, VRN_ZSTD_MINGW_DIR=zstd), 1, "was not built from the source pinned"),
    )
    for what, command, case_env, code, text in cases:
        result = run(command, env=case_env)
        check(result.returncode == code and text in result.stderr and not os.path.exists(build),
              f"release.sh refuses {what} before building (exit {result.returncode}): "
              f"{(result.stderr.strip().splitlines() or [''])[-1][:160]}")
        shutil.rmtree(build, ignore_errors=True)  # a case that built must not fail the next one


def key_id(pem):
    """The id the build prints for a trusted key: the first 8 hex digits of the SHA-256 of its modulus."""
    result = run(["openssl", "rsa", "-pubin", "-in", pem, "-noout", "-modulus"])
    if result.returncode != 0:
        result = run(["openssl", "rsa", "-in", pem, "-passin", "pass:", "-noout", "-modulus"])
    return hashlib.sha256(bytes.fromhex(result.stdout.strip().split("=", 1)[1])).hexdigest()[:8]


def first_line(command):
    return (run(command).stdout.splitlines() or [""])[0]


def record_problems(path, version, commit, tree, defines, folder):
    """What the build record of a release gets wrong, against what this test knows."""
    if not os.path.exists(path):
        return [f"no {path}"]
    fields = {}
    settings = {}
    for line in e2e.read_bytes(path).decode().splitlines():
        name, _, value = line.partition(": ")
        if name == "setting":
            settings[value.split("=", 1)[0]] = value.split("=", 1)[1]
        else:
            fields[name] = value
    dev_keys = os.path.join(e2e.ROOT, "keys", "development-only")
    keys = [defines.get(f"VRN_TRUSTED_KEY_{n}") or os.path.join(dev_keys, f"dev-key-{n}.pub.pem") for n in (1, 2)]
    zstd = defines.get("VRN_ZSTD_MINGW_DIR") or os.path.join(e2e.ROOT, "build", "deps", "zstd-mingw")
    want_fields = {
        "release": version, "commit": commit, "tree": tree,
        "trusted key 1": key_id(keys[0]), "trusted key 2": key_id(keys[1]),
        "sha256 unsigned": hashlib.sha256(e2e.read_bytes(os.path.join(folder, "VRN_Launcher.unsigned.exe"))).hexdigest(),
        "sha256 signed": hashlib.sha256(e2e.read_bytes(os.path.join(folder, "VRN_Launcher.exe"))).hexdigest(),
    }
    starts = {
        "compiler": first_line(["x86_64-w64-mingw32-g++-posix", "--version"]),
        "binutils": first_line(["x86_64-w64-mingw32-ld", "--version"]),
        "cmake": first_line(["cmake", "--version"]), "ninja": first_line(["ninja", "--version"]),
        "libzstd": e2e.read_bytes(os.path.join(zstd, "version")).decode().strip() + " ",
    }
    want_settings = {"CMAKE_BUILD_TYPE": "Release", "VRN_RELEASE": "OFF", "VRN_BUILD_TESTS": "OFF"}
    for name in ("VRN_UPDATE_BASE_URL", "VRN_SITE_URL", "VRN_TRUSTED_KEY_1", "VRN_TRUSTED_KEY_2"):
        if defines.get(name):
            want_settings[name] = defines[name]
    problems = [f"{name} is {fields.get(name)!r}, not {value!r}" for name, value in want_fields.items()
                if fields.get(name) != value]
    problems += [f"{name} is {fields.get(name)!r}, not {value!r}…" for name, value in starts.items()
                 if not value.strip() or not fields.get(name, "").startswith(value)]
    problems += [f"setting {name} is {settings.get(name)!r}, not {value!r}" for name, value in want_settings.items()
                 if settings.get(name) != value]
    return problems


def readme_check():
    """The commands of the README's "Checking a published launcher", as a reader copies them."""
    text = e2e.read_bytes(os.path.join(e2e.ROOT, "README.md")).decode()
    section = text.split("### Checking a published launcher", 1)[1] if "### Checking a published launcher" in text else ""
    blocks = [block.split("```", 1)[0] for block in section.split("```sh\n")[1:]]
    return next((block for block in blocks if "extract-signature" in block), "")


def transplant_check(folder, published, rebuilt):
    """Runs the README's check of a published launcher against a rebuild: the signature of the published
    file attached to the rebuild gives the published bytes; a rebuild with one byte changed does not."""
    commands = readme_check()
    check("extract-signature" in commands and "attach-signature" in commands,
          "the README shows the signature-transplant check")
    results = []
    for name, change in (("the test command's build", False), ("a build with one byte changed", True)):
        place = os.path.join(folder, "one-byte" if change else "same")
        os.makedirs(os.path.join(place, "build", "windows"))
        shutil.copyfile(published, os.path.join(place, "VRN_Launcher.exe"))
        data = bytearray(e2e.read_bytes(rebuilt))
        if change:
            data[len(data) // 2] ^= 0x01
        with open(os.path.join(place, "build", "windows", "VRN_Launcher.exe"), "wb") as f:
            f.write(data)
        results.append((name, subprocess.run(["bash", "-c", commands], cwd=place, capture_output=True, text=True)))
    (_, same), (_, changed) = results
    check(same.returncode == 0 and changed.returncode != 0,
          f"the README's check finds the published launcher is the test command's build, signed (exit "
          f"{same.returncode}), and not a build with one byte changed (exit {changed.returncode})" +
          ("" if same.returncode == 0 else ": " + (same.stdout + same.stderr)[-1500:]))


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

    # 1. The certificate.
    cert = make_certificates(os.path.join(work, "certificate"))

    # 2. The release command of another copy of the sources, with the first build's settings.
    source = os.path.join(work, "elsewhere", "sources")
    shutil.copytree(os.path.abspath(args.source), source, symlinks=True,
                    ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
    build = os.path.join(work, "elsewhere", "build")
    commit = commit_all(source)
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
    released = {version: os.path.join(build, "release-" + version) for version in games}
    unsigned = os.path.join(released["1.1.0"], "VRN_Launcher.unsigned.exe")
    signed = os.path.join(released["1.1.0"], "VRN_Launcher.exe")
    os.chmod(cert["password"], 0o600)
    refusals(source, build, cert, env, defines)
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
                # A tree that is not the commit's: the record says so.
                with open(os.path.join(source, "README.md"), "a") as f:
                    f.write("\nA line of the publisher's.\n")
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
            launcher = e2e.Launcher(os.path.join(released[version], "VRN_Launcher.exe"), wine)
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
        # Knowingly unsigned: the linked bytes are the published file, and the record says so.
        result = run(["bash", os.path.join(source, "tools", "release", "release.sh"), "--game", os.path.join(work, "game-1.0.0"),
                      "--version", "1.1.1", "--key", e2e.KEY, "--out", os.path.join(work, "unsigned-publication"),
                      "--level", "3", "--build-dir", build, "--publish-tool", args.publish_tool, "--development-settings",
                      "--unsigned"], env=env)
        plain = os.path.join(build, "release-1.1.1")
        record = e2e.read_bytes(os.path.join(plain, "VRN_Launcher.build.txt")).decode() if result.returncode == 0 else ""
        check(result.returncode == 0 and e2e.read_bytes(os.path.join(plain, "VRN_Launcher.exe")) == e2e.read_bytes(unsigned)
              and "sha256 signed: none (--unsigned)" in record.splitlines(),
              "with --unsigned the release publishes the linked bytes, and its record says it is unsigned" +
              ("" if result.returncode == 0 else ": " + result.stderr[-1000:]))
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
    check("sign-launcher: " in outputs["1.0.0"] and "release: VRN_Launcher.exe as signed: sha256 " in outputs["1.0.0"]
          and "release: VRN_Launcher.exe as linked: sha256 " in outputs["1.0.0"],
          "the release says the launcher is signed, with its hash before and after signing")
    check(e2e.read_bytes(os.path.join(released["1.0.0"], "VRN_Launcher.exe")) == e2e.read_bytes(signed) and
          "sign-launcher: " not in outputs["1.1.0"],
          "the second release keeps the first one's signed file for the same linked bytes")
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

    for version, tree in (("1.0.0", "clean"), ("1.1.0", "modified")):
        problems = record_problems(os.path.join(released[version], "VRN_Launcher.build.txt"), version, commit, tree,
                                   defines, released[version])
        check(not problems, f"the build record of {version} holds the commit ({tree} tree), the settings, the key ids, "
              f"the tools' versions and both hashes{': ' + '; '.join(problems) if problems else ''}")
    transplant_check(os.path.join(work, "transplant"), signed, first)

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
