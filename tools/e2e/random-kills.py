#!/usr/bin/env python3
"""Random kills: update runs killed at random moments, each followed by a normal run.

    random-kills.py --launcher EXE --publish-tool VRN_PUBLISH [--wine-dir DIR] [--runs N]
                    [--seed S] [--scale F] [--work DIR]

Every cycle starts from the same launcher folder with version A installed (plus files of the
user's own: in the game folder, beside the launcher and in a sibling folder), starts an update to
version B from nginx on 127.0.0.1 and kills it the hard way (SIGKILL; under Wine that ends the
Windows process without any of its code running, as TerminateProcess does). Then a normal run
must end with code 0 and leave the game folder exactly as B plus the user's files, with B's
manifest recorded, no journal and no download folder; the user's files must not change.

The moment of each kill: the cycles take turns aiming at the download, the decompression and the
apply. The script watches the game folder until the aimed phase shows (two .zst.part files at
once: several downloads in flight; a .nou.tmp; the journal), waits a random 0-20 ms more and
kills. Each cycle's line says how many partial downloads the kill left, and the summary how many
kills found several downloads in flight. Where the kill really landed is read from
what it left: the journal means apply, a .nou.tmp decompression (a large file's runs while the
file still arrives, so such a kill lands in both), anything else in the download folder download. A run that ended before its kill counts as "missed", not as a kill.

With --wine-dir the launcher is VRN_Launcher.exe run under Wine with that folder's prefix and
display (tools/dev/wine-env.sh, tools/dev/wine-session.sh); a session is started and stopped only if none
is running. The summary prints how many kills landed in each phase; the exit status is 1 if any
cycle failed to converge.
"""

import argparse
import os
import random
import shutil
import signal
import sys
import time

import e2e  # noqa: E402

PHASES = ("download", "decompression", "apply")


def in_flight(game_dir, own):
    """How many downloads have a partial file in the game folder just now."""
    try:
        return sum(name.endswith(".zst.part") for name in os.listdir(os.path.join(game_dir, own.downloads)))
    except OSError:
        return 0


def phase_marker(game_dir, phase, own):
    """True once the phase shows in the game folder; the download once several are in flight."""
    if phase == "apply":
        return os.path.exists(os.path.join(game_dir, own.journal))
    if phase == "download":
        return in_flight(game_dir, own) >= 2
    try:
        return any(name.endswith(".nou.tmp") for name in os.listdir(os.path.join(game_dir, own.downloads)))
    except OSError:
        return False


def landed_in(game_dir, own):
    """Where a kill landed, from what it left in the game folder."""
    if os.path.exists(os.path.join(game_dir, own.journal)):
        return "apply"
    try:
        names = os.listdir(os.path.join(game_dir, own.downloads))
    except OSError:
        return "before download"
    if any(name.endswith(".nou.tmp") for name in names):
        return "decompression"
    return "download"


def outside_game(folder, launcher_name):
    """{path: sha256} of the files of a cycle's folder that no update may touch: all but the game
    folder, the launcher itself and the per-user state."""
    return {p: h for p, h in e2e.tree(folder).items()
            if not p.startswith(("VRN/Joc/", "state/")) and p != f"VRN/{launcher_name}"}


def running(exe):
    """True while a process started from exe lives (under Wine too: its command line names it)."""
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if exe.encode() in f.read():
                    return True
        except OSError:
            pass
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish-tool", required=True)
    parser.add_argument("--wine-dir")
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--work")
    args = parser.parse_args()
    if args.wine_dir:
        args.wine_dir = os.path.abspath(args.wine_dir)
    work = os.path.abspath(args.work or os.path.join(os.path.dirname(os.path.abspath(args.launcher)), "random-kills"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rng = random.Random(args.seed)
    print(f"random kills: {args.runs} cycles, seed {args.seed}, launcher {args.launcher}")

    publisher = e2e.Publisher(args.publish_tool)
    own = publisher.own_names()
    game_b, manifest_b = e2e.publish_update_pair(publisher, args.launcher, work, args.scale)

    wine = e2e.WineSession(args.wine_dir) if args.wine_dir else None
    nginx = e2e.Nginx(os.path.join(work, "nginx"), os.path.join(work, "server"))
    launcher = e2e.Launcher(args.launcher, wine)
    failures = 0
    try:
        # The starting point of every cycle: A installed, and files of the user's own.
        base = os.path.join(work, "base")
        code = launcher.run(launcher.place(base), nginx.url + "A/", os.path.join(base, "state"))
        if code != 0:
            sys.exit(f"installing version A ended with code {code}")
        user_files = {"Screenshots/shot1.png": b"\x89PNG a screenshot", "user.cfg": b"volum=7\n"}
        for path, data in user_files.items():
            os.makedirs(os.path.dirname(os.path.join(base, "VRN", "Joc", path)), exist_ok=True)
            with open(os.path.join(base, "VRN", "Joc", path), "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(base, "Other"))
        with open(os.path.join(base, "VRN", "notes.txt"), "wb") as f:
            f.write(b"beside the launcher\n")
        with open(os.path.join(base, "Other", "keep.txt"), "wb") as f:
            f.write(b"a sibling folder\n")
        user_hashes = e2e.game_tree(user_files)
        outside_before = outside_game(base, launcher.name)

        landed = {}
        several = 0  # kills that left two or more partial downloads: several transfers in flight
        started = time.monotonic()
        for cycle in range(args.runs):
            folder = os.path.join(work, "cycle")
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(base, folder, symlinks=True)
            exe = os.path.join(folder, "VRN", launcher.name)
            game_dir = os.path.join(folder, "VRN", "Joc")
            state = os.path.join(folder, "state")
            aim = PHASES[cycle % len(PHASES)]
            process = launcher.start(exe, nginx.url + "B/", state, "--auto")
            # A phase may last a few milliseconds: look every millisecond, asleep in between.
            e2e.wait_for(lambda: process.poll() is not None or phase_marker(game_dir, aim, own), 120, 0.001)
            time.sleep(rng.uniform(0, 0.020))
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
            code = process.wait()
            if not e2e.wait_for(lambda: not running(exe), 5):
                sys.exit(f"cycle {cycle + 1}: the launcher still runs after its kill")
            where = landed_in(game_dir, own) if code == -signal.SIGKILL else "missed"
            landed[where] = landed.get(where, 0) + 1
            partial = in_flight(game_dir, own)
            if where != "missed" and partial >= 2:
                several += 1
            with open(os.path.join(state, "after.txt"), "wb") as err:
                after_code = launcher.run(exe, nginx.url + "B/", state, stderr=err)
            problems = [] if after_code == 0 else [f"the next run ended with code {after_code}"]
            problems += e2e.differences(game_dir, game_b, own, installed=manifest_b, user_files=user_hashes)
            outside = outside_game(folder, launcher.name)
            if outside != outside_before:
                problems.append(f"files outside the game changed: {sorted(set(outside.items()) ^ set(outside_before.items()))}")
            status = "ok" if not problems else "FAILED: " + "; ".join(problems[:5])
            print(f"  cycle {cycle + 1:3}: aimed at {aim:13} landed in {where:15} ({partial} partial downloads) "
                  f"-> {status}", flush=True)
            if problems:
                failures += 1
                keep = os.path.join(work, f"failed-{cycle + 1}")
                shutil.rmtree(keep, ignore_errors=True)
                shutil.copytree(folder, keep, symlinks=True)
                sys.stderr.write(e2e.read_bytes(os.path.join(state, "after.txt")).decode(errors="replace"))
        elapsed = time.monotonic() - started
    finally:
        nginx.stop()
        if wine:
            wine.stop()

    kills = sum(n for where, n in landed.items() if where != "missed")
    print(f"kills landed: " + ", ".join(f"{where} {landed.get(where, 0)}" for where in
                                       ("before download",) + PHASES + ("missed",)))
    print(f"{kills} kills in {args.runs} cycles, {several} of them with several downloads in flight, {elapsed:.1f} s; "
          f"{args.runs - failures} converged, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
