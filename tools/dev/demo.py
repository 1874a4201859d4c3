#!/usr/bin/env python3
"""The demo's runs, after tools/demo.sh has built what they need (run the demo through it).

    demo.py --out DIR --launcher EXE --publish-tool VRN_PUBLISH [--wine WINE_DIR]
            [--size-mb MB] [--seed S]

Generates version 1.0.0 of the game (tools/e2e/games.py), publishes it with the development
key into DIR/server, which nginx serves on 127.0.0.1, lets the launcher (a copy in DIR/VRN)
install it into DIR/VRN/Joc, generates and publishes 1.1.0, lets the launcher update, and starts
it once more with nothing new. Then a table: per run the exit code, the files fetched and deleted
(the launcher's log), the bytes and requests served (nginx's access log), the time from the
launcher's start to its result, and whether the game folder then equals the published game.

With --wine the launcher is VRN_Launcher.exe, run under Wine with WINE_DIR's prefix and display,
as a player starts it (the window stays open after its run): a screenshot of its window is taken
once its run has a result, then the window is closed as its close box does.
Exit code 0 when every run ended with 0 and every check held, 1 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys
import textwrap
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
import e2e  # noqa: E402
import games  # noqa: E402

RESULT_LINE = "actualizare: cod"  # the log line of a run's result


def shown(path):
    """A path as the demo prints it: from the checkout when it lies inside, else whole."""
    path = os.path.abspath(path)
    return os.path.relpath(path, e2e.ROOT) if path.startswith(e2e.ROOT + os.sep) else path


def step(label, text):
    """One line per step, a long text folded under its start."""
    lines = textwrap.wrap(text, 97, break_long_words=False) or [""]
    print(f"{label:<12} {lines[0]}")
    for line in lines[1:]:
        print(" " * 13 + line)
    sys.stdout.flush()


def log_seconds(log):
    """From the log's first line to the run's result, by the log's own clock (HH:MM:SS.mmm)."""
    def seconds(line):
        h, m, s = line.split(" ", 1)[0].split(":")
        return int(h) * 3600 + int(m) * 60 + float(s)
    lines = log.splitlines()
    results = [line for line in lines if RESULT_LINE in line]
    if not lines or not results:
        return None
    return (seconds(results[-1]) - seconds(lines[0])) % 86400


class Demo:
    def __init__(self, args):
        self.out = os.path.abspath(args.out)
        self.args = args
        self.publisher = e2e.Publisher(args.publish_tool)
        self.rows, self.failed = [], []
        self.wine = None
        self.nginx = None

    # ---- game and publications -----------------------------------------------------------------
    def make_game(self, version, label):
        t0 = time.monotonic()
        line = games.write_demo_game(self.game, version, float(self.args.size_mb), self.args.seed)
        step(f"game {label}", f"{line}, {time.monotonic() - t0:.0f} s")

    def publish(self, version, announcement):
        lines = self.publisher.publish(self.game, self.launcher, self.server, version,
                                       announcement=announcement).splitlines()
        step("publish", lines[0].removeprefix("published "))
        # With an earlier version in the server folder: the patches made, and what a player on an
        # earlier version downloads with them and without.
        for line in lines[1:]:
            step("patches" if line.startswith("patches:") else "update size", line.removeprefix("patches: "))
        step("verify", self.publisher.verify(self.server))

    # ---- one run: its figures ------------------------------------------------------------------
    def record(self, n, label, code, log, mark):
        traffic = self.nginx.traffic(mark, self.nginx.mark())
        fetched = re.findall(r"verificare: \d+ fisiere, (\d+) de adus", log)
        deleted = log.count("sters (nu mai e in manifest)")
        odd = len(traffic.requests) - traffic.count(2)
        seconds = log_seconds(log)
        problems = e2e.differences(self.joc, self.game, self.publisher.own_names(),
                                   installed=e2e.read_bytes(os.path.join(self.server, "manifest.txt")))
        if problems:
            same = f"NO ({len(problems)}: " + ", ".join(problems[:3]) + (", ..." if len(problems) > 3 else "") + ")"
            self.failed.append(f"run {n}: Joc/ is not the published game")
        else:
            same = f"yes ({len(e2e.tree(self.game))} files)"
        if code != 0:
            self.failed.append(f"run {n}: exit code {code}")
        requests = f"{len(traffic.requests)}" + (f" ({odd} not 2xx)" if odd else "")
        self.rows.append(f"{n:<3} {label:<24} {code:>4} {fetched[-1] if fetched else '?':>8} {deleted:>8} "
                         f"{traffic.bytes() / 1e6:>9.1f} MB {requests:>9} "
                         f"{'?' if seconds is None else f'{seconds:.1f}':>7} s   {same}")
        with open(os.path.join(self.out, f"run{n}.txt"), encoding="utf-8", errors="replace") as f:
            last = f.read().strip().splitlines()
        step(f"run {n}", f"{label}: exit {code}, {last[-1] if last else ''}")
        # Each file the run fetched as a patch: "petic: PATH din PATH, N octeti in loc de M".
        used = [(int(a), int(b)) for a, b in re.findall(r"petic: \S+ din \S+, (\d+) octeti in loc de (\d+)", log)]
        if used:
            fetched_bytes, whole_bytes = sum(a for a, _ in used), sum(b for _, b in used)
            step(f"run {n}", f"{len(used)} file(s) as patches: {fetched_bytes / 1e6:.2f} MB instead of "
                             f"{whole_bytes / 1e6:.2f} MB, {(whole_bytes - fetched_bytes) / 1e6:.2f} MB saved")

    def run_linux(self, n, label):
        mark = self.nginx.mark()
        with open(os.path.join(self.out, f"run{n}.txt"), "wb") as err:
            code = self.launcher_.start(self.launcher, self.source, self.state, stderr=err).wait()
        log_file = self.launcher_.log_file(self.state)
        if not os.path.exists(log_file):
            sys.exit(f"demo: run {n}: the launcher wrote no log (exit code {code}; its output in run{n}.txt)")
        log = e2e.read_bytes(log_file).decode("utf-8", errors="replace")
        with open(os.path.join(self.out, f"run{n}.log"), "w", encoding="utf-8") as f:
            f.write(log)
        self.record(n, label, code, log, mark)

    # ---- the Windows launcher under Wine -------------------------------------------------------
    # The window stays open after an update run (the player may press Play); --auto would close
    # it, but also start it minimised. So: start it as a player would (--aici for the first start,
    # where there is no Joc/ yet and the install screen would ask for a folder), wait for the run's
    # result in its log, take the screenshot, then close the window as its close box does.
    def run_wine(self, n, label, *args):
        import wine_screen
        mark = self.nginx.mark()
        old_log = self.wine.log_file()
        if old_log:
            os.remove(old_log)

        def log():
            path = self.wine.log_file()
            return e2e.read_bytes(path).decode("utf-8", errors="replace").replace("\r\n", "\n") if path else ""
        with open(os.path.join(self.out, f"run{n}.txt"), "wb") as err:
            process = self.launcher_.start(self.launcher, self.source, self.state, *args, stderr=err)
        e2e.wait_for(lambda: process.poll() is not None or RESULT_LINE in log(), 600, 0.1)
        if process.poll() is None and RESULT_LINE not in log():
            process.kill()
            sys.exit(f"demo: run {n}: no result after 10 minutes")
        if process.poll() is None:
            self.screenshot(n, wine_screen)
            subprocess.run([self.wine.env["WINELOADER"], "taskkill", "/im", self.launcher_.name], env=self.wine.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            code = process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            sys.exit(f"demo: run {n}: the launcher did not end after its window was closed")
        text = log()
        if not text:
            sys.exit(f"demo: run {n}: the launcher wrote no log (exit code {code}; its output in run{n}.txt)")
        with open(os.path.join(self.out, f"run{n}.log"), "w", encoding="utf-8") as f:
            f.write(text)
        # The last status text, for the line under the step (the Windows launcher has no console).
        statuses = re.findall(r"^\S+ \[stare\] (.*)$", text, re.M)
        with open(os.path.join(self.out, f"run{n}.txt"), "a", encoding="utf-8") as f:
            f.write((statuses[-1] if statuses else "") + "\n")
        self.record(n, label, code, text, mark)

    def screenshot(self, n, wine_screen):
        """Saves the window as VRN_Launcher-runN.png once it shows the launcher screen and has
        settled (two screenshots alike): the scene, the logo and the anti-aliased interface give
        thousands of colours, a blank or flat-painted window a handful."""
        name = f"VRN_Launcher-run{n}.png"
        last = []

        def settled():
            found = wine_screen.find_window(self.wine.env, 1.0)
            if not found:
                return False
            shot = wine_screen.take_screenshot(self.wine.env, found[0], 1.0, f"run {n}")
            rows = shot.client_rows()
            same = bool(last) and last[-1][1] == rows
            last.append((shot, rows))
            return same and shot.colour_count() >= 1000
        held = e2e.wait_for(settled, 30, 0.2)
        if not last:
            step("screenshot", f"NO: the launcher's window was not found on {self.wine.display}")
            self.failed.append(f"run {n}: no window to take a screenshot of")
            return
        shot = last[-1][0]
        shot.save(os.path.join(self.out, name))
        colours = shot.colour_count()
        step("screenshot", f"{shown(os.path.join(self.out, name))}: {shot.width}x{shot.height}, "
                           f"{colours} colours" + ("" if held else ": not the launcher screen"))
        if not held:
            self.failed.append(f"run {n}: the window shows no launcher screen")

    # ---- the demo ------------------------------------------------------------------------------
    def main(self):
        self.game = os.path.join(self.out, "game")
        self.server = os.path.join(self.out, "server")
        self.state = os.path.join(self.out, "state")
        self.launcher_ = e2e.Launcher(self.args.launcher)
        self.launcher = self.launcher_.place(self.out)
        self.joc = os.path.join(os.path.dirname(self.launcher), "Joc")
        started = time.monotonic()
        try:
            self.make_game(1, "1.0.0")
            self.publish("1.0.0", "Bine ați venit în Tavolen!")
            self.nginx = e2e.Nginx(os.path.join(self.out, "nginx"), self.server)
            self.source = self.nginx.url
            step("server", f"nginx at {self.source} serving {shown(self.server)}")
            if self.args.wine:
                t0 = time.monotonic()
                self.wine = e2e.WineSession(self.args.wine)
                self.launcher_ = e2e.Launcher(self.args.launcher, self.wine)
                step("wine", f"prefix {shown(self.wine.env['WINEPREFIX'])}, display "
                             f"{self.wine.display} ({time.monotonic() - t0:.0f} s)")
                self.run_wine(1, "install 1.0.0", "--aici")
            else:
                self.run_linux(1, "install 1.0.0")
            self.make_game(2, "1.1.0")
            self.publish("1.1.0", "Versiunea 1.1.0 e aici.")
            for n, label in ((2, "update to 1.1.0"), (3, "start again, nothing new")):
                self.run_wine(n, label) if self.wine else self.run_linux(n, label)
        finally:
            if self.nginx:
                self.nginx.stop()
            if self.wine:
                self.wine.stop(always=True)
        print()
        print(f"{'run':<3} {'':<24} {'exit':>4} {'fetched':>8} {'deleted':>8} {'downloaded':>12} {'requests':>9} "
              f"{'time':>9}   Joc/ = published game")
        print("\n".join(self.rows))
        print()
        print("fetched and deleted: files, from the launcher's log; downloaded and requests: nginx's access log;")
        print(f"time: from the launcher's start to its result. Logs, outputs and the game: "
              f"{shown(self.out)}/ ({time.monotonic() - started + self.args.before:.0f} s in all)")
        for failure in self.failed:
            print(f"FAILED: {failure}")
        return 1 if self.failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish-tool", required=True)
    parser.add_argument("--wine", metavar="WINE_DIR")
    parser.add_argument("--size-mb", type=float, default=300)
    parser.add_argument("--seed", default="1")
    parser.add_argument("--before", type=float, default=0, help="seconds the caller spent before (for the total)")
    args = parser.parse_args()
    e2e.use_publish_tool(args.publish_tool)
    return Demo(args).main()


if __name__ == "__main__":
    sys.exit(main())
