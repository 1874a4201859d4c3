#!/usr/bin/env python3
"""The power-cut matrix of the launcher's updates, driven by tools/e2e/powercut/run-matrix.sh.

    matrix.py --build BUILD --publish-tool VRN_PUBLISH --url URL --shim SO --work DIR [--quick]

URL is the test server's address of the publications folder (…/publications/). Scenarios (the
publications of tools/e2e/make-update-publications.sh):
  v1-to-v2     s1 (game g1) installed, with a file of the player's own; the update to s2 (g2)
               changes, adds, drops and shares files and turns the file Media/video into a folder
  new-v2       (full form only) an empty game folder installed from s2: a shared content is
               copied, every folder is new
  v2-to-v4back (full form only) s2 installed, with the player's file; s4back (g1 again) turns
               the folder Media/video back into a file
  p1-to-p2     p1 (game g3) installed; the update to p2 (g4) fetches its large archive as a
               patch, applied to the old archive into the verified file
Each update runs once under the recorder (tools/e2e/powercut/recorder.c), and for v1-to-v2 also once
stopped after each move of its apply (--test-opreste-la-mutarea N). For every crash point, and
for each model of tools/e2e/powercut/replay.py, the folder a power cut there leaves is built, the
launcher runs on it normally, and the result must be the new game file for file (with the
player's file), the installed state the new publication's signed manifest, and neither a journal
nor a download folder left.

Crash points: every flush of the recorded run (the durable state changes only there, so this
covers the downloads, the journal and every move of the apply), and the end of each stopped run.
A point whose post-cut folder is the same as the one before it is shown as such and not run
again. --quick runs v1-to-v2 only: every point under the worst-case model, and the stopped runs
under every model.

Exit status 1 when any point fails under any model, 2 on a setup error.
"""

import argparse
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import e2e  # noqa: E402

REPLAY = os.path.join(HERE, "replay.py")
PLAYER_FILE = ("notite.txt", b"the player's own\n")


def fail_setup(text):
    print("matrix.py: " + text, file=sys.stderr)
    sys.exit(2)


def folders_below(folder):
    """The relative paths of every folder below `folder`."""
    return {os.path.relpath(os.path.join(base, d), folder) for base, dirs, _ in os.walk(folder) for d in dirs}


def tree_digest(folder):
    """What a launcher could tell apart in a folder: names, bytes, sizes, times, modes, links."""
    h = hashlib.sha256()
    inodes = {}
    for base, dirs, names in os.walk(folder):
        dirs.sort()
        for n in sorted(dirs + names):
            path = os.path.join(base, n)
            st = os.lstat(path)
            link = inodes.setdefault((st.st_dev, st.st_ino), len(inodes))
            # A folder's own time is nothing the launcher reads.
            mtime = 0 if stat.S_ISDIR(st.st_mode) else st.st_mtime_ns
            h.update(f"{os.path.relpath(path, folder)}\0{st.st_mode}\0{mtime}\0{link}\0".encode())
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    h.update(hashlib.sha256(f.read()).digest())
    return h.hexdigest()


class Launcher:
    """The build's launcher (e2e.Launcher) run from a home folder of its own, beside home/Joc,
    against one of the publications under the URL."""

    def __init__(self, build, url):
        self.launcher = e2e.Launcher(os.path.join(build, "vrn-launcher"))
        self.url = url

    def run(self, home, state, server, extra=(), env_extra=None, timeout=120):
        """Runs the launcher beside home/Joc; returns (exit code, last stderr line)."""
        return self.launcher.run_for_result(os.path.join(home, self.launcher.name), self.url + server + "/", state,
                                            *extra, env_extra=env_extra, timeout=timeout)

    def place(self, home):
        self.launcher.link_into(home)

    def log_file(self, state):
        return self.launcher.log_file(state)


def applied_moves(launcher, state):
    """The moves the launcher's log counts for a finished apply."""
    with open(launcher.log_file(state), encoding="utf-8", errors="replace") as f:
        found = re.findall(r"aplicare terminata: (\d+) mutari", f.read())
    if not found:
        fail_setup("the whole run's log names no finished apply")
    return int(found[-1])


def replay(*args):
    p = subprocess.run([sys.executable, REPLAY, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        fail_setup(f"replay.py {args[0]} failed: {p.stderr.decode(errors='replace').strip()}")
    return p.stdout.decode()


def check(home, code, message, expected, served, own):
    """What is wrong with the folder after the next run; empty when nothing is."""
    wrong = []
    if code is None or code < 0:
        wrong.append(f"launcher crashed ({message})" if code is not None else "launcher hung")
    elif code != 0:
        wrong.append(f"exit {code}: {message}")
    return wrong + e2e.differences(os.path.join(home, "Joc"), expected, own,
                                   installed=e2e.read_bytes(os.path.join(served, "manifest.txt")),
                                   signature=e2e.read_bytes(os.path.join(served, "manifest.txt.sig")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--publish-tool", required=True, help="the build's vrn-publish: the launcher's own names")
    ap.add_argument("--url", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    publications = os.path.join(build, "test-server", "root", "publications")
    if not os.access(args.publish_tool, os.X_OK):
        fail_setup(f"no vrn-publish at {args.publish_tool} (build the target vrn-publish)")
    e2e.use_publish_tool(args.publish_tool)
    own = e2e.Publisher(args.publish_tool).own_names()
    launcher = Launcher(build, args.url)
    started = time.monotonic()

    if os.path.lexists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    every = ("worst", "ordered", "metadata")
    scenarios = [("v1-to-v2", "s1", "s2", "g2", True), ("p1-to-p2", "p1", "p2", "g4", False)]
    if not args.quick:
        scenarios += [("new-v2", None, "s2", "g2", False), ("v2-to-v4back", "s2", "s4back", "g1", True)]

    rows, runs = [], 0
    for scenario, installed, server, game, player_file in scenarios:
        expected = e2e.tree(os.path.join(publications, "games", game))
        if player_file:
            expected[PLAYER_FILE[0]] = e2e.game_tree({PLAYER_FILE[0]: PLAYER_FILE[1]})[PLAYER_FILE[0]]

        # The installed game before the update.
        base = os.path.join(work, scenario, "base")
        launcher.place(os.path.join(base, "home"))
        os.makedirs(os.path.join(base, "home", "Joc"))
        if installed:
            code, message = launcher.run(os.path.join(base, "home"), os.path.join(base, "state"), installed)
            if code != 0:
                fail_setup(f"{scenario}: installing {installed} failed: exit {code}: {message}")
        if player_file:
            with open(os.path.join(base, "home", "Joc", PLAYER_FILE[0]), "wb") as f:
                f.write(PLAYER_FILE[1])

        def asan_options_with_recorder():
            # A launcher built with AddressSanitizer wants its runtime first among the libraries;
            # the recorder comes before it and only passes calls on, so the check is let go.
            options = os.environ.get("ASAN_OPTIONS", "")
            return (options + ":" if options else "") + "verify_asan_link_order=0"

        def record(name, extra, want_code):
            """The update run under the recorder, from a fresh copy of the base."""
            run = os.path.join(work, scenario, "rec-" + name)
            launcher.place(os.path.join(run, "home"))
            shutil.copytree(os.path.join(base, "home", "Joc"), os.path.join(run, "home", "Joc"), symlinks=True)
            snap, log, state = os.path.join(run, "snap"), os.path.join(run, "log"), os.path.join(run, "state")
            replay("snapshot", os.path.join(run, "home", "Joc"), snap)
            code, message = launcher.run(os.path.join(run, "home"), state, server, extra,
                                         {"LD_PRELOAD": args.shim, "POWERCUT_ROOT": os.path.join(run, "home", "Joc"),
                                          "POWERCUT_LOG": log, "ASAN_OPTIONS": asan_options_with_recorder()})
            if code != want_code:
                fail_setup(f"{scenario}: the recorded run {name} ended with {code}, not {want_code}: {message}")
            # The recording itself: replayed whole, it must give the folder the run left.
            replay("build", snap, log, os.path.join(run, "replayed"), "--exit")
            if tree_digest(os.path.join(run, "replayed")) != tree_digest(os.path.join(run, "home", "Joc")):
                fail_setup(f"{scenario}: the replayed run {name} differs from the folder it left ({run})")
            shutil.rmtree(os.path.join(run, "replayed"))
            return run, snap, log, state

        whole, whole_snap, whole_log, whole_state = record("whole", [], 0)
        # Folders are not files: one that an uncut run does not leave is noted, not failed.
        reference_folders = folders_below(os.path.join(whole, "home", "Joc"))
        points = []  # (label, phase, snap, log, cut, models)
        # The phase of a flush: the downloads until the journal's first flush, the journal until
        # the game folder's flush that makes its name durable, the apply after it.
        phase = "download"
        for line in replay("points", whole_snap, whole_log).splitlines():
            k, _, what = line.split("\t")
            what = re.sub(r"([0-9a-f]{8})[0-9a-f]{56}", r"\1…", what)
            label = f"after flush {k}: {what}" if k != "0" else "before any flush"
            if phase == "download" and own.journal in what:
                phase = "journal"
            points.append((label, phase, whole_snap, whole_log, int(k), ("worst",) if args.quick else every))
            if phase == "journal" and what == "fsync Joc/":
                phase = "apply"
        if scenario == "v1-to-v2":
            for n in range(1, applied_moves(launcher, whole_state) + 1):
                _, snap, log, _ = record(f"stop{n}", ["--test-opreste-la-mutarea", str(n)], 99)
                points.append((f"stopped after move {n}, cut at the stop", "apply", snap, log, None, every))

        last = {}
        for label, phase, snap, log, cut, models in points:
            for model in models:
                post = os.path.join(work, "post")
                if os.path.lexists(post):
                    shutil.rmtree(post)
                home = os.path.join(post, "home")
                os.makedirs(home)
                build_args = ["build", snap, log, os.path.join(home, "Joc"), "--model", model]
                if cut is not None:
                    build_args += ["--cut", str(cut)]
                replay(*build_args)
                digest = tree_digest(os.path.join(home, "Joc"))
                if last.get((log, model), (None,))[0] == digest:
                    rows.append((scenario, label, phase, model, last[(log, model)][1], "same folder as the point before"))
                    continue
                kept = os.path.join(work, "kept", f"{scenario}-{len(rows):03d}-{model}")
                shutil.copytree(os.path.join(home, "Joc"), kept, symlinks=True)
                launcher.place(home)
                code, message = launcher.run(home, os.path.join(post, "state"), server)
                runs += 1
                wrong = check(home, code, message, expected, os.path.join(publications, server), own)
                survives = "yes" if not wrong else "NO"
                folders = folders_below(os.path.join(home, "Joc"))
                notes = [f"(note: extra folder {f})" for f in sorted(folders - reference_folders)]
                if wrong:
                    with open(kept + ".txt", "w") as f:
                        f.write(f"{scenario}, {label}, {model}\n" + "\n".join(wrong) + "\n")
                else:
                    shutil.rmtree(kept)
                last[(log, model)] = (digest, survives)
                rows.append((scenario, label, phase, model, survives, "; ".join(wrong + notes)))

    width = max(len(r[1]) for r in rows)
    print(f"{'scenario':12}  {'crash point'.ljust(width)}  {'phase':8}  {'model':8}  survives  what was wrong")
    for scenario, label, phase, model, survives, wrong in rows:
        print(f"{scenario:12}  {label.ljust(width)}  {phase:8}  {model:8}  {survives:8}  {wrong}")
    failing = {m: sum(1 for r in rows if r[3] == m and r[4] == "NO") for m in every}
    print(f"\n{len(rows)} rows, {runs} launcher runs, {time.monotonic() - started:.0f} s; failing: "
          + ", ".join(f"{n} {m}" for m, n in failing.items())
          + (f"; the folders the failing points left are in {os.path.join(work, 'kept')}"
             if any(failing.values()) else ""))
    return 1 if any(failing.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
