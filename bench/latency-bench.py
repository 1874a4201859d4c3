#!/usr/bin/env python3
"""Downloads in flight: a new player's install of many small files over a line with latency, and
the launcher's peak memory meanwhile.

    bench/latency-bench.py [--build build/linux] [--windows-build build/windows]
                           [--files 2000] [--size-kb 50] [--delay-ms 20]

A game of FILES files of about SIZE_KB each is published (vrn-publish, level 3) and served by
nginx on loopback through tools/servers/fault-server.py as a proxy that holds every answer DELAY_MS before
its headers: each file costs one round trip of that latency, which no bandwidth shortens. The
headless launcher installs it into a fresh folder three times:
  - with 4 connections and no added latency (the baseline: the same install's own work),
  - with 4 connections and the latency,
  - with 1 connection and the latency.
The bound for the second is 1.5 x (FILES x DELAY_MS / 4) plus the baseline; the first line prints
its time against that bound, the second the single connection's time against it. Every install
must exit with 0 and leave the game folder equal to the publication. The peak memory is the one
the launcher logs at the end of each run. With a Windows build, VRN_Launcher.exe under Wine does
the same (its own publication, and a copy of the build's Wine prefix).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tools", "e2e"))
import e2e  # noqa: E402
import games  # noqa: E402


def peak_kib(log):
    found = re.findall(r"memorie: varf (\d+) KiB", log)
    return int(found[-1]) if found else None


class Bench:
    def __init__(self, args, root, stops):
        self.args, self.root, self.stops = args, root, stops
        self.publisher = e2e.Publisher(os.path.join(args.build, "tools", "vrn-publish", "vrn-publish"))
        self.own = self.publisher.own_names()
        self.runs = 0

    def install(self, launcher, url, connections, game):
        """One install into a fresh folder; (seconds, peak memory in KiB)."""
        self.runs += 1
        work = os.path.join(self.root, f"run{self.runs}")
        exe = launcher.place(work)
        state = os.path.join(work, "state")
        log = launcher.log_file(state)
        if log and os.path.exists(log):
            os.remove(log)
        started = time.monotonic()
        with open(os.path.join(work, "stderr.txt"), "wb") as err:
            code = launcher.run(exe, url, state, "--aici", "--conexiuni", str(connections), stderr=err, timeout=1800)
        seconds = time.monotonic() - started
        text = e2e.read_bytes(launcher.log_file(state)).decode(errors="replace")
        problems = e2e.differences(os.path.join(os.path.dirname(exe), "Joc"), game, self.own)
        if code != 0 or problems:
            raise RuntimeError(f"{launcher.name}, {connections} connections, {url}: code {code}, {problems[:3]}\n"
                               f"{text[-2000:]}")
        shutil.rmtree(work, ignore_errors=True)
        return seconds, peak_kib(text)

    def figures(self, label, launcher, base_url, game):
        delay = self.args.delay_ms
        plain = self.install(launcher, f"{self.proxy.url}plain-{self.runs}/{base_url}", 4, game)
        four = self.install(launcher, f"{self.proxy.url}four-{self.runs},delay={delay}/{base_url}", 4, game)
        one = self.install(launcher, f"{self.proxy.url}one-{self.runs},delay={delay}/{base_url}", 1, game)
        bound = 1.5 * self.args.files * delay / 1000 / 4 + plain[0]
        print(f"{label + ', 4 connections':<40} {four[0]:9.2f} s    {'bound 1.5 x latency / 4 + no latency':<38}"
              f"{bound:9.2f} s   ratio {four[0] / bound:5.2f}  (no latency: {plain[0]:.2f} s)", flush=True)
        print(f"{label + ', 1 connection':<40} {one[0]:9.2f} s    {'4 connections':<38}{four[0]:9.2f} s   "
              f"ratio {one[0] / four[0]:5.2f}", flush=True)
        peaks = ", ".join(f"{name} {kib / 1024:.1f} MiB" for name, kib in
                          (("no latency", plain[1]), ("4 connections", four[1]), ("1 connection", one[1])) if kib)
        print(f"{'':<40} peak memory ({'private commit' if launcher.wine else 'resident'}): {peaks}", flush=True)

    def main(self):
        args, root = self.args, self.root
        game = os.path.join(root, "game")
        t0 = time.monotonic()
        e2e.write_game(game, games.many_files_game(args.files, args.size_kb * 1000))
        tree = e2e.game_tree(game)
        native = shutil.copy2(os.path.join(args.build, "vrn-launcher"), os.path.join(root, "vrn-launcher"))
        srv = os.path.join(root, "srv")
        self.publisher.publish(game, native, os.path.join(srv, "native"), "1.0.0")
        windows_exe = os.path.join(args.windows_build, "VRN_Launcher.exe")
        windows = shutil.copy2(windows_exe, os.path.join(root, "VRN_Launcher.exe")) if os.path.exists(windows_exe) else None
        if windows:
            subprocess.run(["cp", "-al", os.path.join(srv, "native"), os.path.join(srv, "windows")], check=True)
            self.publisher.publish(game, windows, os.path.join(srv, "windows"), "1.0.0")
        packed = sum(e.zst_size for e in e2e.manifest_files(os.path.join(srv, "native", "manifest.txt")))
        nginx = e2e.Nginx(os.path.join(root, "nginx"), srv)
        self.stops.append(nginx.stop)
        self.proxy = e2e.FaultProxy(os.path.join(root, "proxy"), nginx.url)
        self.stops.append(self.proxy.stop)
        print(f"{'latency':<40} {args.files} files of about {args.size_kb} KB ({packed / 1e6:.1f} MB packed), "
              f"{args.delay_ms} ms before every answer; made and published in {time.monotonic() - t0:.1f} s", flush=True)
        self.figures("install, headless launcher", e2e.Launcher(native), "native/", tree)
        if not windows:
            print(f"{'':<40} (no Windows build in {args.windows_build}: no Wine figures)")
            return 0
        wine = e2e.own_wine_session(args.windows_build, os.path.join(root, "wine"))
        self.stops.append(wine.stop)
        self.figures("install, Windows build, Wine", e2e.Launcher(windows, wine), "windows/", tree)
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    e2e.add_build_arguments(parser)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--size-kb", type=int, default=50)
    parser.add_argument("--delay-ms", type=int, default=20)
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "vrn-publish", "vrn-publish")
    e2e.use_publish_tool(tool)
    return e2e.run_in_scratch("latency bench", (os.path.join(args.build, "vrn-launcher"), tool),
                              lambda root, stops: Bench(args, root, stops).main())

if __name__ == "__main__":
    sys.exit(main())
