#!/usr/bin/env python3
"""tools/release/upload.py against a real remote: nginx with WebDAV on loopback, with rclone as the client,
while new players' launchers start every half second against the same nginx.

    upload-test.py --launcher EXE --publish-tool VRN_PUBLISH --publications DIR --work DIR

DIR of --publications: the build's test publications; p1 and p2 are two versions of a game with
a large archive, p2 published into a copy of p1's folder (so it holds p1's files, its history and
a patch from p1). The steps:
  - a dry run against the empty remote lists every file and sends nothing;
  - p1 is uploaded whole, and a launcher installs it from the host;
  - a dry run of p2 lists exactly what p2 adds (its .zst files and its signature under the
    manifest's hash), the history entry and the manifest pair;
  - p2 is uploaded while a launcher starts every 0.5 s, by turns a new player's and one that has
    p1 installed; the uploads of the manifest and of
    its signature are held 1.5 s apart (VRN_UPLOAD_PAIR_GAP), which makes the moment in which the
    host serves the new manifest beside the old manifest.txt.sig long enough to be met. No launcher
    may end with error 2, every one must end up to date with p1 or p2, whole, and none may have
    met a mismatched pair: the signature under the new manifest's hash is there before it;
  - the host's log shows every .zst of p2 uploaded before the pair, then the signature under the
    manifest's hash, the history, the manifest and manifest.txt.sig;
  - a second upload sends nothing; a file of f/ cut short on the host is sent again;
  - refused before anything is sent: a local folder that lacks a file its manifest names, a
    signature that does not verify with the public key given (--pub), and an older publication
    (p1) over the newer one on the host;
  - refused before any request: a file of f/ with one byte changed; stopped with nothing changed
    on the host: a read answered 500 (the manifest, a folder's listing) or a host that cannot be
    reached;
  - p2 over p1, stopped at each step (VRN_UPLOAD_TEST_PAUSE: after f/, after the history, between
    the manifest and its signature, during the signature) by SIGKILL to its session, SIGTERM or
    Ctrl-C, and on a host of an older tool: after each stop launchers install from the host, the
    fixed-name pair verifies unless SIGKILL cut between its two files, a second upload meanwhile
    or after a SIGKILL is refused by the lock, and the same command again (with --take-lock after
    a SIGKILL) leaves p2 whole on the host;
  - a pair an older tool left half-replaced is completed before anything else is sent; a manifest
    of no known pair in the place of the new one makes a stopped upload put the previous pair back;
  - to a local remote, which lists SHA-256: a publish's temporaries are not sent, a host file of
    the right size with a byte changed is sent again, and an older tool's host gets its current
    pair's signature under the manifest's hash before the manifest is replaced.
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

import e2e  # noqa: E402

UPLOAD = os.path.join(e2e.TOOLS, "release", "upload.py")
GAP = 1.5
SIGNATURES = "semnaturi"


def hash_of(folder):
    """The name in semnaturi/ of a folder's manifest's signature."""
    return hashlib.sha256(e2e.read_bytes(os.path.join(folder, "manifest.txt"))).hexdigest() + ".sig"


KEY = os.path.join(e2e.ROOT, "keys", "development-only", "dev-key-1.pub.pem")


def upload(server_dir, remote, *args, env=None):
    """One run; with the launchers' key unless the arguments name one or it is a dry run."""
    pub = [] if "--pub" in args or "--dry-run" in args else ["--pub", KEY]
    return subprocess.run([sys.executable, UPLOAD, *pub, *args, server_dir, remote], capture_output=True, text=True,
                          env=env)


def start_upload(server_dir, remote, *args, env=None):
    """A run in a session of its own (so that a lost session, SIGKILL to the group, ends rclone too),
    its output read by the caller."""
    return subprocess.Popen([sys.executable, UPLOAD, "--pub", KEY, *args, server_dir, remote], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)


def pair_verifies(folder):
    """Whether folder's manifest.txt.sig verifies its manifest.txt with the launchers' key: what a
    launcher that reads only the fixed-name pair checks."""
    return all(os.path.exists(os.path.join(folder, n)) for n in ("manifest.txt", "manifest.txt.sig")) and \
        subprocess.run(["openssl", "dgst", "-sha256", "-verify", KEY, "-signature",
                        os.path.join(folder, "manifest.txt.sig"), os.path.join(folder, "manifest.txt")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class FailingProxy:
    """A proxy in front of nginx that passes every WebDAV request on, except those a rule picks,
    which it answers 500: a host whose reads fail without saying "not found"."""

    def __init__(self, upstream_port, fails):
        import http.client
        import http.server
        import threading
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def handle_one_request(self):
                self.raw_requestline = self.rfile.readline(65537)
                if not self.raw_requestline or not self.parse_request():
                    self.close_connection = True
                    return
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if proxy.fails(self.command, self.path):
                    self.send_response(500)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                upstream = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=60)
                headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection")}
                upstream.request(self.command, self.path, body=body or None, headers=headers)
                answer = upstream.getresponse()
                data = answer.read()
                self.send_response(answer.status)
                for k, v in answer.getheaders():
                    if k.lower() not in ("connection", "transfer-encoding", "content-length", "server", "date"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)
                upstream.close()

            def log_message(self, *args):
                pass

        self.fails = fails
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish-tool", required=True)
    parser.add_argument("--publications", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    e2e.use_publish_tool(args.publish_tool)
    if not shutil.which("rclone"):
        sys.exit("upload-test: rclone is missing (tools/dev/install-deps.sh installs it)")
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    host_root = os.path.join(work, "host")
    os.makedirs(host_root)
    pubs = os.path.abspath(args.publications)
    p1, p2, p3 = os.path.join(pubs, "p1"), os.path.join(pubs, "p2"), os.path.join(pubs, "p3")
    games = os.path.join(pubs, "games")
    check = e2e.Checks("upload-test")

    env = dict(os.environ, RCLONE_CONFIG=os.path.join(work, "rclone.conf"))  # no configuration of the user's
    open(env["RCLONE_CONFIG"], "w").close()
    os.environ.update(RCLONE_CONFIG=env["RCLONE_CONFIG"])
    nginx = e2e.Nginx(os.path.join(work, "nginx"), host_root, dav=True)
    proxy = e2e.FaultProxy(os.path.join(work, "proxy"), nginx.url)
    launcher = e2e.Launcher(args.launcher)
    own = e2e.Publisher(args.publish_tool).own_names()
    live = []

    def version_of(folder):
        """"g3" or "g4" when the folder holds that version whole with its publication's installed
        state, else None."""
        joc = os.path.join(folder, "VRN", "Joc")
        for game, pub in (("g4", p2), ("g3", p1)):
            if not e2e.differences(joc, os.path.join(games, game), own,
                                   installed=e2e.read_bytes(os.path.join(pub, "manifest.txt"))):
                return game
        return None

    def host_writes(since):
        """(method, path) of the PUT and MOVE requests the host logged since a mark."""
        return [(r.method, r.path) for r in nginx.traffic(since).requests
                if r.method in ("PUT", "MOVE", "DELETE") and not r.path.endswith("/upload.lock")]
    try:
        remote = f":webdav,url='{nginx.url}':embers"
        served = os.path.join(host_root, "embers")
        url = nginx.url + "embers/"

        # A dry run sends nothing.
        r = upload(p1, remote, "--dry-run", env=env)
        listed = [line.split()[2] for line in r.stdout.splitlines() if line.startswith("would send ")]
        want = sorted("f/" + n for n in os.listdir(os.path.join(p1, "f"))) + \
            sorted("semnaturi/" + n for n in os.listdir(os.path.join(p1, "semnaturi"))) + \
            sorted("istoric/" + n for n in os.listdir(os.path.join(p1, "istoric"))) + ["manifest.txt", "manifest.txt.sig"]
        check(r.returncode == 0 and listed == want, f"a dry run lists the {len(want)} files of p1 ({r.stderr.strip()})")
        check(not os.path.exists(served), "a dry run sends nothing")

        # p1 whole, and a launcher installs it from the host.
        r = upload(p1, remote, env=env)
        check(r.returncode == 0, f"p1 is uploaded ({r.stderr.strip()})")
        check(e2e.tree(served) == e2e.tree(p1), "the host holds p1's folder, file for file")
        first = os.path.join(work, "first")
        exe = launcher.place(first)
        code = launcher.run(exe, url, os.path.join(first, "state"))
        check(code == 0 and version_of(first) == "g3", f"a launcher installs p1 from the host (exit {code})")

        # The dry run of p2: what p2 adds.
        r = upload(p2, remote, "--dry-run", env=env)
        listed = sorted(line.split()[2] for line in r.stdout.splitlines() if line.startswith("would send "))
        added = sorted("f/" + n for n in set(os.listdir(os.path.join(p2, "f"))) - set(os.listdir(os.path.join(p1, "f"))))
        signature = "semnaturi/" + hashlib.sha256(e2e.read_bytes(os.path.join(p2, "manifest.txt"))).hexdigest() + ".sig"
        want = sorted(added + [signature, "istoric/manifest-2.txt", "manifest.txt.sig", "manifest.txt"])
        check(r.returncode == 0 and listed == want, f"the dry run of p2 lists the {len(want)} files it adds")

        # p2, while new players start.
        mark = nginx.mark()
        uploading = subprocess.Popen([sys.executable, UPLOAD, "--pub", KEY, p2, remote], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=dict(env, VRN_UPLOAD_PAIR_GAP=str(GAP)))
        started = 0
        ended_at = None
        while True:
            if uploading.poll() is not None and ended_at is None:
                ended_at = time.monotonic()
            if ended_at is not None and time.monotonic() - ended_at > 1.0:
                break
            # New players, and players who have p1 installed and update.
            folder = os.path.join(work, f"player{started:02}")
            if started % 2:
                shutil.copytree(os.path.join(first, "VRN"), os.path.join(folder, "VRN"), symlinks=True)
                exe = os.path.join(folder, "VRN", launcher.name)
            else:
                exe = launcher.place(folder)
            live.append((folder, launcher.start(exe, url, os.path.join(folder, "state"), "--auto")))
            started += 1
            time.sleep(0.5)
        out, err = uploading.communicate()
        check(uploading.returncode == 0, f"p2 is uploaded while launchers start ({err.strip()})")
        codes, met, versions = [], 0, {"g3": 0, "g4": 0}
        for folder, process in live:
            code = process.wait(120)
            codes.append(code)
            game = version_of(folder)
            if code == 0 and game:
                versions[game] += 1
            log = e2e.read_bytes(launcher.log_file(os.path.join(folder, "state"))).decode(errors="replace")
            if "semnatura invalida la incercarea 1" in log and "semnatura buna la incercarea 2" in log:
                met += 1
        live = []
        check(2 not in codes, f"no launcher of {started} reports error 2 (exit codes {sorted(set(codes))})")
        check(versions["g3"] + versions["g4"] == started,
              f"every launcher ends up to date, whole: {versions['g3']} with p1, {versions['g4']} with p2")
        check(met == 0, f"no launcher met a manifest without its signature ({met} fetched the pair again)")
        check(e2e.tree(served) == e2e.tree(p2), "the host holds p2's folder, file for file")

        # The order on the host: every .zst, then the manifest, then its signature.
        paths = [path for _, path in host_writes(mark)]
        zst = [path for path in paths if path.endswith(".zst")]
        check(sorted(zst) == sorted("/embers/" + name for name in added) and
              paths[len(zst):] == ["/embers/" + signature, "/embers/istoric/manifest-2.txt", "/embers/manifest.txt",
                                   "/embers/manifest.txt.sig"],
              f"the host got the {len(added)} new .zst files first, then the signature under the manifest's hash, "
              "the history, the manifest and manifest.txt.sig "
              f"({' '.join(p.rsplit('/', 1)[-1][:12] for p in paths)})")

        # Again: nothing to send. A file cut short on the host is replaced.
        mark = nginx.mark()
        r = upload(p2, remote, env=env)
        check(r.returncode == 0 and not host_writes(mark), "a second upload sends nothing")
        victim = sorted(os.listdir(os.path.join(served, "f")))[0]
        with open(os.path.join(served, "f", victim), "r+b") as f:
            f.truncate(1)
        r = upload(p2, remote, env=env)
        check(r.returncode == 0 and "1 files sent" in r.stdout and e2e.tree(served) == e2e.tree(p2),
              "a file of f/ cut short on the host is sent again")

        # Refused before anything is sent: a folder that lacks a file its manifest names, a pair
        # that does not verify with the key given, an older publication over a newer one.
        broken = os.path.join(work, "broken")
        shutil.copytree(p2, broken)
        named = [e for e in e2e.manifest_files(os.path.join(broken, "manifest.txt"))][0]
        os.unlink(os.path.join(broken, "f", named.zst + ".zst"))
        mark = nginx.mark()
        r = upload(broken, remote, env=env)
        check(r.returncode == 1 and "not a whole publication" in r.stderr and not host_writes(mark),
              f"a folder that lacks a named file is refused before anything is sent ({r.stderr.strip()})")
        keys = os.path.join(e2e.ROOT, "keys", "development-only")
        mark = nginx.mark()
        wrong = upload(p3, remote, "--pub", os.path.join(keys, "dev-key-2.pub.pem"), env=env)
        older = upload(p1, remote, env=env)
        check(wrong.returncode == 1 and "does not verify" in wrong.stderr and older.returncode == 1 and
              "higher than this folder's 1" in older.stderr and not host_writes(mark),
              "a pair the given key does not verify, and an older publication, are refused before anything is sent")

        # Refused before any request: a file of f/ with one byte changed (its size the same).
        damaged = os.path.join(work, "damaged")
        shutil.copytree(p3, damaged)
        victim = sorted(os.listdir(os.path.join(damaged, "f")))[-1]
        with open(os.path.join(damaged, "f", victim), "r+b") as f:
            first_byte = f.read(1)
            f.seek(0)
            f.write(bytes([first_byte[0] ^ 0xFF]))
        mark = nginx.mark()
        r = upload(damaged, remote, env=env)
        check(r.returncode == 1 and f"f/{victim} is damaged" in r.stderr and not nginx.traffic(mark).requests,
              f"a file of f/ whose bytes do not hash to its name is refused by name before any request ({r.stderr.strip()})")

        # A read of the host that fails without saying "not found" stops the upload with nothing
        # changed (its lock taken away again): a manifest, or a folder's listing, answered 500, and a
        # host that cannot be reached.
        quick = dict(env, RCLONE_LOW_LEVEL_RETRIES="1", RCLONE_RETRIES="1")
        before = e2e.tree(served)
        for what, fails in (("the manifest", lambda method, path: method == "GET" and path.endswith("/manifest.txt")),
                            ("the listing of f/", lambda method, path: method == "PROPFIND" and "/f" in path)):
            failing = FailingProxy(nginx.port, fails)
            try:
                mark = nginx.mark()
                r = upload(p3, f":webdav,url='{failing.url}':embers", env=quick)
            finally:
                failing.stop()
            check(r.returncode == 1 and "nothing on the remote was changed" in r.stderr and not host_writes(mark) and
                  e2e.tree(served) == before,
                  f"a read of {what} answered 500 stops the upload with nothing changed ({r.stderr.strip()[-200:]})")
        r = upload(p3, f":webdav,url='{proxy.refusing_url}':embers", env=quick)
        check(r.returncode == 1 and e2e.tree(served) == before, "a host that cannot be reached stops the upload")

        # Killed at each step, p2 over p1: by SIGKILL to its session (a lost session, a machine that
        # went down), SIGTERM or Ctrl-C. Right after the kill a new player installs from the host,
        # and one that reads only the fixed-name pair (the hash-named signature answered 404, as for
        # a launcher built before it) does too whenever the kill left the pair whole, which it must
        # unless SIGKILL cut between the manifest and its signature. The same command run again
        # (after SIGKILL, refused until --take-lock) leaves p2's folder on the host, whose pair
        # verifies. "older": a host published by an older tool, without semnaturi/.
        def player(base, tag):
            folder = os.path.join(work, f"kill-{tag}")
            shutil.rmtree(folder, ignore_errors=True)
            code = launcher.run(launcher.place(folder), base, os.path.join(folder, "state"))
            return code, version_of(folder)

        def fixed_pair_player(tag):
            hashed = hashlib.sha256(e2e.read_bytes(os.path.join(served, "manifest.txt"))).hexdigest()
            return player(proxy.url + f"{tag},status=404,only={hashed}.sig/embers/", tag + "-old")

        for step, sig, host in (("f", signal.SIGKILL, "p1"), ("istoric", signal.SIGKILL, "p1"),
                                ("manifest", signal.SIGKILL, "p1"), ("signature", signal.SIGKILL, "p1"),
                                ("manifest", signal.SIGKILL, "older"), ("manifest", signal.SIGTERM, "p1"),
                                ("signature", signal.SIGINT, "p1"), ("f", signal.SIGINT, "p1")):
            tag = f"{step}-{sig.name}-{host}"
            shutil.rmtree(served)
            shutil.copytree(p1, served)
            if host == "older":
                shutil.rmtree(os.path.join(served, SIGNATURES))
            uploading = start_upload(p2, remote, env=dict(env, VRN_UPLOAD_TEST_PAUSE=step))
            paused = uploading.stdout.readline()
            while paused and "paused after" not in paused:
                paused = uploading.stdout.readline()
            check(paused, f"{tag}: the upload stops after {step}")
            if step == "f" and sig == signal.SIGINT:
                r = upload(p2, remote, env=env)
                check(r.returncode == 1 and "another upload holds" in r.stderr and "--take-lock" in r.stderr,
                      f"{tag}: a second upload to the host meanwhile is refused ({r.stderr.strip()[-160:]})")
            if sig == signal.SIGKILL:
                os.killpg(uploading.pid, signal.SIGKILL)
            else:
                uploading.send_signal(sig)
            out, err = uploading.communicate()
            if sig != signal.SIGKILL:
                check(uploading.returncode == 1 and f"stopped by {sig.name}" in err and
                      not os.path.exists(os.path.join(served, "upload.lock")),
                      f"{tag}: the upload ends, its lock taken away ({err.strip()[-200:]})")
            code, game = player(url, tag)
            check(code == 0 and game in ("g3", "g4"), f"{tag}: a new player installs from the host (exit {code})")
            # Killed outright between the two, the pair is half-replaced; during the signature's
            # upload, either (rclone may have ended before the kill).
            whole = {"manifest": False, "signature": pair_verifies(served)}.get(step, True) \
                if sig == signal.SIGKILL else True
            if whole:
                code, game = fixed_pair_player(tag)
                check(pair_verifies(served) and code == 0 and game in ("g3", "g4"),
                      f"{tag}: the fixed-name pair verifies, and a launcher that reads only it installs (exit {code})")
            if sig == signal.SIGKILL:
                r = upload(p2, remote, env=env)
                check(r.returncode == 1 and "--take-lock" in r.stderr and
                      pair_verifies(served) == whole,
                      f"{tag}: the next run is refused by the lock left behind, and says how to go on")
                r = upload(p2, remote, "--take-lock", env=env)
            else:
                r = upload(p2, remote, env=env)
            check(r.returncode == 0 and e2e.tree(served) == e2e.tree(p2),
                  f"{tag}: run again, the host holds p2 ({r.stderr.strip()[-200:]})")
            code, game = fixed_pair_player(tag + "-after")
            check(pair_verifies(served) and code == 0 and game == "g4",
                  f"{tag}: then its pair verifies, and a launcher that reads only it installs p2 (exit {code})")

        # A host an older tool left half-replaced (p2's manifest beside p1's signature, no
        # semnaturi/): the pair is completed first, before anything else is sent.
        shutil.rmtree(served)
        shutil.copytree(p2, served)
        shutil.rmtree(os.path.join(served, SIGNATURES))
        shutil.copy(os.path.join(p1, "manifest.txt.sig"), os.path.join(served, "manifest.txt.sig"))
        mark = nginx.mark()
        r = upload(p2, remote, env=env)
        paths = [path for _, path in host_writes(mark)]
        check(r.returncode == 0 and paths[:1] == ["/embers/manifest.txt.sig"] and pair_verifies(served) and
              "did not verify" in r.stdout,
              f"a pair an older tool left half-replaced is completed first ({' '.join(paths)}; {r.stderr.strip()})")

        # A manifest that is neither the previous one nor this upload's appears while the upload is
        # stopped between the manifest and its signature: the previous pair, which verified, goes
        # back, never what happens to be there.
        shutil.rmtree(served)
        shutil.copytree(p2, served)
        uploading = start_upload(p3, remote, env=dict(env, VRN_UPLOAD_TEST_PAUSE="manifest"))
        while "paused after" not in (uploading.stdout.readline() or "paused after"):
            pass
        with open(os.path.join(served, "manifest.txt"), "ab") as f:
            f.write(b"\n")
        uploading.send_signal(signal.SIGTERM)
        out, err = uploading.communicate()
        check(uploading.returncode == 1 and "put back to the previous pair" in err and
              all(e2e.read_bytes(os.path.join(served, n)) == e2e.read_bytes(os.path.join(p2, n))
                  for n in ("manifest.txt", "manifest.txt.sig")),
              f"a stranger manifest in the pair: the previous pair goes back ({err.strip()[-300:]})")

        # A local remote lists SHA-256: a host file of the right size with a changed byte is sent
        # again. The temporaries a stopped publish leaves are never sent.
        scratch = os.path.join(work, "p2-with-temporaries")
        shutil.copytree(p2, scratch)
        some = sorted(os.listdir(os.path.join(scratch, "f")))[0]
        for name in (f"f/{some}.tmp-a1b2c3", "istoric/manifest-3.txt.tmp-d4e5f6", f"{SIGNATURES}/{hash_of(p2)}.tmp-g7",
                     "manifest.txt.tmp"):
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(b"half")
        local_host = os.path.join(work, "local-host")
        r = upload(scratch, f":local:{local_host}", env=env)
        check(r.returncode == 0 and e2e.tree(local_host) == e2e.tree(p2) and "not sending 3 files" in r.stdout,
              f"the temporaries of a stopped publish are not sent ({r.stderr.strip()[-200:]})")
        with open(os.path.join(local_host, "f", some), "r+b") as f:
            first_byte = f.read(1)
            f.seek(0)
            f.write(bytes([first_byte[0] ^ 0xFF]))
        r = upload(p2, f":local:{local_host}", env=env)
        check(r.returncode == 0 and "f/: 1 files sent" in r.stdout and e2e.tree(local_host) == e2e.tree(p2),
              "a host file of the right size whose listed SHA-256 differs is replaced")

        # A host of an older tool, whose good pair has no signature under its hash, and a folder that
        # holds only its own: the host's pair is kept under its hash too before the manifest is
        # replaced, so that a pair half-replaced later can be completed from the host alone.
        older_host = os.path.join(work, "older-host")
        shutil.copytree(p1, older_host)
        shutil.rmtree(os.path.join(older_host, SIGNATURES))
        only_own = os.path.join(work, "p2-own-signature-only")
        shutil.copytree(p2, only_own)
        for name in os.listdir(os.path.join(only_own, SIGNATURES)):
            if name != hash_of(p2):
                os.unlink(os.path.join(only_own, SIGNATURES, name))
        r = upload(only_own, f":local:{older_host}", env=env)
        kept = os.path.join(older_host, SIGNATURES, hash_of(p1))
        check(r.returncode == 0 and os.path.exists(kept) and
              e2e.read_bytes(kept) == e2e.read_bytes(os.path.join(p1, "manifest.txt.sig")) and pair_verifies(older_host),
              f"the good pair of an older tool's host is kept under its manifest's hash ({r.stderr.strip()[-200:]})")
    finally:
        for _, process in live:
            process.kill()
        proxy.stop()
        nginx.stop()
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
