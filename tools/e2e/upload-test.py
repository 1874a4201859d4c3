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
  - a signature that cannot be sent after its manifest was (it vanishes from the local folder in
    between): the host's previous manifest is put back, so it serves p2's pair again; on a host
    that had none, the new manifest is taken away again.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time

import e2e  # noqa: E402

UPLOAD = os.path.join(e2e.TOOLS, "release", "upload.py")
GAP = 1.5


def upload(server_dir, remote, *args, env=None):
    return subprocess.run([sys.executable, UPLOAD, *args, server_dir, remote], capture_output=True, text=True,
                          env=env)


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
        return [(r.method, r.path) for r in nginx.traffic(since).requests if r.method in ("PUT", "MOVE")]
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
        uploading = subprocess.Popen([sys.executable, UPLOAD, p2, remote], stdout=subprocess.PIPE,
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

        # The signature vanishes between the manifest's upload and its own: p2's manifest goes back.
        vanishing = os.path.join(work, "p3-vanishing")
        shutil.copytree(p3, vanishing)
        uploading = subprocess.Popen([sys.executable, UPLOAD, "--pub", os.path.join(keys, "dev-key-1.pub.pem"),
                                      vanishing, remote], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=dict(env, VRN_UPLOAD_PAIR_GAP="2"))
        e2e.wait_for(lambda: e2e.read_bytes(os.path.join(served, "manifest.txt")) ==
                     e2e.read_bytes(os.path.join(p3, "manifest.txt")), 60)
        os.unlink(os.path.join(vanishing, "manifest.txt.sig"))
        out, err = uploading.communicate()
        check(uploading.returncode == 1 and "previous manifest was put back" in err and
              all(e2e.read_bytes(os.path.join(served, n)) == e2e.read_bytes(os.path.join(p2, n))
                  for n in ("manifest.txt", "manifest.txt.sig")),
              f"a signature that cannot follow its manifest: the previous manifest goes back ({err.strip()[-300:]})")
        # The same on a host that had no manifest yet: the new one goes again, and none is served.
        vanishing = os.path.join(work, "p1-vanishing")
        shutil.copytree(p1, vanishing)
        fresh = os.path.join(host_root, "fresh")
        uploading = subprocess.Popen([sys.executable, UPLOAD, vanishing, f":webdav,url='{nginx.url}':fresh"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=dict(env, VRN_UPLOAD_PAIR_GAP="2"))
        e2e.wait_for(lambda: os.path.exists(os.path.join(fresh, "manifest.txt")), 60)
        os.unlink(os.path.join(vanishing, "manifest.txt.sig"))
        out, err = uploading.communicate()
        check(uploading.returncode == 1 and not os.path.exists(os.path.join(fresh, "manifest.txt")) and
              not os.path.exists(os.path.join(fresh, "manifest.txt.sig")),
              "on a host that had no manifest, a manifest whose signature cannot follow is taken away again")
    finally:
        for _, process in live:
            process.kill()
        nginx.stop()
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
