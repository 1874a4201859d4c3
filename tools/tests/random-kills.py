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
apply. The script watches the game folder until the aimed phase shows (a .zst.part, a .nou.tmp,
the journal), waits a random 0-20 ms more and kills. Where the kill really landed is read from
what it left: the journal means apply, a .nou.tmp decompression, anything else in the download
folder download. A run that ended before its kill counts as "missed", not as a kill.

With --wine-dir the launcher is VRN_Launcher.exe run under Wine with that folder's prefix and
display (tools/wine-env.sh, tools/wine-session.sh); a session is started and stopped only if none
is running. The summary prints how many kills landed in each phase; the exit status is 1 if any
cycle failed to converge.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

PHASES = ("download", "decompression", "apply")


def wine_environment(wine_dir):
    """The environment tools/wine-env.sh sets, plus the session's display."""
    out = subprocess.run(["bash", "-c", 'source "$1" "$2" && env -0', "-", os.path.join(e2e.ROOT, "tools", "wine-env.sh"),
                          wine_dir], check=True, capture_output=True).stdout
    env = dict(item.split("=", 1) for item in out.decode().split("\0") if "=" in item)
    display = os.path.join(wine_dir, "display")
    if os.path.exists(display):
        with open(display) as f:
            env["DISPLAY"] = f.read().strip()
    return env


def phase_marker(game_dir, phase):
    """True once the phase shows in the game folder."""
    if phase == "apply":
        return os.path.exists(os.path.join(game_dir, e2e.JOURNAL))
    suffix = ".zst.part" if phase == "download" else ".nou.tmp"
    try:
        return any(name.endswith(suffix) for name in os.listdir(os.path.join(game_dir, e2e.DOWNLOADS)))
    except OSError:
        return False


def landed_in(game_dir):
    """Where a kill landed, from what it left in the game folder."""
    if os.path.exists(os.path.join(game_dir, e2e.JOURNAL)):
        return "apply"
    try:
        names = os.listdir(os.path.join(game_dir, e2e.DOWNLOADS))
    except OSError:
        return "before download"
    if any(name.endswith(".nou.tmp") for name in names):
        return "decompression"
    return "download"


class Launcher:
    def __init__(self, args):
        self.wine_env = wine_environment(args.wine_dir) if args.wine_dir else None
        self.name = os.path.basename(args.launcher)
        self.source = os.path.abspath(args.launcher)

    def command(self, exe, url):
        line = [exe, "--auto", "--sursa", url]
        return [self.wine_env["WINELOADER"]] + line if self.wine_env else line

    def env(self, state):
        env = e2e.launcher_env(state)
        if self.wine_env:
            env.update(self.wine_env)
        return env


def outside_game(folder, launcher_name):
    """{path: sha256} of the files of a cycle's folder that no update may touch: all but the game
    folder, the launcher itself and the per-user state."""
    return {p: h for p, h in e2e.tree(folder).items()
            if not p.startswith(("VRN/Joc/", "state/")) and p != f"VRN/{launcher_name}"}


def still_running(exe):
    """True while a process started from exe lives (under Wine too: its command line names it)."""
    for _ in range(100):
        alive = False
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    alive = alive or exe.encode() in f.read()
            except OSError:
                pass
        if not alive:
            return False
        time.sleep(0.05)
    return True


def start_wine_session(wine_dir):
    """Starts a Wine session unless one runs; returns True when this script must stop it."""
    display = os.path.join(wine_dir, "display")
    pid_file = os.path.join(wine_dir, "xvfb.pid")
    if os.path.exists(display) and os.path.exists(pid_file):
        try:
            with open(pid_file) as f:
                os.kill(int(f.read().strip()), 0)
            return False
        except (OSError, ValueError):
            pass
    subprocess.run(["bash", os.path.join(e2e.ROOT, "tools", "wine-session.sh"), "start", wine_dir], check=True,
                   stdout=subprocess.DEVNULL)
    return True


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

    game_b, manifest_b = e2e.publish_update_pair(args.publish_tool, args.launcher, work, args.scale)

    stop_session = start_wine_session(args.wine_dir) if args.wine_dir else False
    nginx = e2e.Nginx(os.path.join(work, "nginx"), os.path.join(work, "server"))
    launcher = Launcher(args)
    failures = 0
    try:
        # The starting point of every cycle: A installed, and files of the user's own.
        base = os.path.join(work, "base")
        exe = os.path.join(base, "VRN", launcher.name)
        os.makedirs(os.path.dirname(exe))
        shutil.copy2(launcher.source, exe)
        code = subprocess.run(launcher.command(exe, nginx.url + "A/"), env=launcher.env(os.path.join(base, "state")),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300).returncode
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
        started = time.monotonic()
        for cycle in range(args.runs):
            folder = os.path.join(work, "cycle")
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(base, folder, symlinks=True)
            exe = os.path.join(folder, "VRN", launcher.name)
            game_dir = os.path.join(folder, "VRN", "Joc")
            env = launcher.env(os.path.join(folder, "state"))
            aim = PHASES[cycle % len(PHASES)]
            process = subprocess.Popen(launcher.command(exe, nginx.url + "B/"), env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 120
            while process.poll() is None and not phase_marker(game_dir, aim) and time.monotonic() < deadline:
                pass
            time.sleep(rng.uniform(0, 0.020))
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
            code = process.wait()
            if still_running(exe):
                sys.exit(f"cycle {cycle + 1}: the launcher still runs after its kill")
            where = landed_in(game_dir) if code == -signal.SIGKILL else "missed"
            landed[where] = landed.get(where, 0) + 1
            after = subprocess.run(launcher.command(exe, nginx.url + "B/"), env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, timeout=300)
            problems = [] if after.returncode == 0 else [f"the next run ended with code {after.returncode}"]
            problems += e2e.differences(game_dir, game_b, manifest_b, user_hashes)
            outside = outside_game(folder, launcher.name)
            if outside != outside_before:
                problems.append(f"files outside the game changed: {sorted(set(outside.items()) ^ set(outside_before.items()))}")
            status = "ok" if not problems else "FAILED: " + "; ".join(problems[:5])
            print(f"  cycle {cycle + 1:3}: aimed at {aim:13} landed in {where:15} -> {status}", flush=True)
            if problems:
                failures += 1
                keep = os.path.join(work, f"failed-{cycle + 1}")
                shutil.rmtree(keep, ignore_errors=True)
                shutil.copytree(folder, keep, symlinks=True)
                sys.stderr.write(after.stderr.decode(errors="replace"))
        elapsed = time.monotonic() - started
    finally:
        nginx.stop()
        if stop_session:
            subprocess.run(["bash", os.path.join(e2e.ROOT, "tools", "wine-session.sh"), "stop", args.wine_dir],
                           stdout=subprocess.DEVNULL)

    kills = sum(n for where, n in landed.items() if where != "missed")
    print(f"kills landed: " + ", ".join(f"{where} {landed.get(where, 0)}" for where in
                                       ("before download",) + PHASES + ("missed",)))
    print(f"{kills} kills in {args.runs} cycles, {elapsed:.1f} s; {args.runs - failures} converged, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
