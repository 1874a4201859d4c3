#!/usr/bin/env python3
"""One update of a generated game from v1 to v2, as a player's launcher runs it, beside the least
any updater must do.

    bench/update-bench.py [--build build/linux] [--windows-build build/windows] [--size-mb MB]

The headless Linux launcher (and, when a Windows build is there, VRN_Launcher.exe under Wine)
installs v1 from nginx on loopback into a fresh folder, then its update to v2 is timed. The
baseline, measured in the same run, fetches exactly the changed .zst files of v2 with curl and
decompresses each into a file with `zstd -d`, one after the other, from one shell script.

The game is the demo's (tools/e2e/games.py, about 250 MB by default, VRN_BENCH_UPDATE_SIZE_MB
or --size-mb for another size): v2 is the generator's version 3, two releases after v1, so that
about a tenth of the bytes changed (files changed, added and dropped). Both publications are made by vrn-publish (level 3) naming the very launcher that runs,
so that no self-update happens. Every run must exit with 0 and leave the game folder equal to v2,
file for file and hash for hash, or nothing is reported for it. Each time is the better of two
rounds, the baseline and the launcher alternated so that a busy machine weighs on both alike.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tools", "e2e"))
import e2e  # noqa: E402

BASELINE = """set -o pipefail
out="$1"; url="$2"
while read -r zsha sha; do
  curl -sf "${url}f/$zsha.zst" | zstd -q -d -o "$out/$sha" || exit 1
done < "$3"
"""


def line(name, seconds, baseline_name, baseline_seconds, extra):
    print(f"{name:<34} {seconds:10.3f} s    {baseline_name:<30} {baseline_seconds:10.3f} s    "
          f"ratio {seconds / baseline_seconds:6.2f}  {extra}", flush=True)


def note(text):
    print(f"{'':<34} {text}", flush=True)


class Bench:
    def __init__(self, args, root, stops):
        self.args, self.root, self.stops = args, root, stops
        self.publisher = e2e.Publisher(os.path.join(args.build, "tools", "vrn-publish", "vrn-publish"))
        self.own = self.publisher.own_names()
        self.nginx = None

    def publish(self, game, exe, version, out, start_from=None):
        # v2 goes into a hard-link copy of v1's folder, as a publisher does it, so that only new
        # contents are compressed.
        if start_from:
            subprocess.run(["cp", "-al", start_from, out], check=True)
        self.publisher.publish(game, exe, out, version)

    def baseline_once(self, listing, url):
        out = os.path.join(self.root, "baseline-out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        mark = self.nginx.mark()
        started = time.monotonic()
        done = subprocess.run(["bash", "-c", BASELINE, "-", out, url, listing], capture_output=True, text=True)
        seconds = time.monotonic() - started
        traffic = self.nginx.traffic(mark, self.nginx.mark())
        if done.returncode != 0:
            raise RuntimeError(f"the baseline ended with {done.returncode}: {done.stderr[-2000:]}")
        with open(listing) as f:
            for zsha, sha in (row.split() for row in f):
                if e2e.sha256_file(os.path.join(out, sha)) != sha:
                    raise RuntimeError(f"the baseline wrote a wrong file for {sha}")
        return seconds, traffic

    def update_once(self, launcher, work, url1, url2, v1, v2):
        """Installs v1 in a fresh folder (not timed), then times the update to v2; both checked."""
        shutil.rmtree(work, ignore_errors=True)
        exe = launcher.place(work)
        state = os.path.join(work, "state")
        joc = os.path.join(os.path.dirname(exe), "Joc")

        def failed(what, output):
            log = launcher.log_file(state)
            tail = e2e.read_bytes(output).decode(errors="replace")[-1500:]
            tail += e2e.read_bytes(log).decode(errors="replace")[-1500:] if log and os.path.exists(log) else ""
            return RuntimeError(f"{launcher.name}: {what}\n{tail}")
        with open(os.path.join(self.root, "install.txt"), "wb") as out:
            code = launcher.run(exe, url1, state, stderr=out, timeout=1800)
        if code != 0 or e2e.differences(joc, v1, self.own):
            raise failed(f"installing v1 ended with {code}: {e2e.differences(joc, v1, self.own)[:3]}", out.name)
        mark = self.nginx.mark()
        started = time.monotonic()
        with open(os.path.join(self.root, "update.txt"), "wb") as out:
            code = launcher.run(exe, url2, state, stderr=out, timeout=1800)
        seconds = time.monotonic() - started
        traffic = self.nginx.traffic(mark, self.nginx.mark())
        problems = e2e.differences(joc, v2, self.own)
        if code != 0 or problems:
            raise failed(f"the update to v2 ended with {code}; the game folder has {problems[:3]}", out.name)
        shutil.rmtree(work, ignore_errors=True)
        return seconds, traffic

    def main(self):
        args, root = self.args, self.root
        load = open("/proc/loadavg").read().split()[0]
        # Copies of the launchers as they are now: a rebuild during the bench changes nothing here,
        # and the manifests name exactly the bytes that run.
        os.makedirs(os.path.join(root, "bin"))
        native = shutil.copy2(os.path.join(args.build, "vrn-launcher"), os.path.join(root, "bin"))
        windows_exe = os.path.join(args.windows_build, "VRN_Launcher.exe")
        windows = shutil.copy2(windows_exe, os.path.join(root, "bin")) if os.path.exists(windows_exe) else None

        started = time.monotonic()
        game1, game2 = os.path.join(root, "game", "v1"), os.path.join(root, "game", "v2")
        make = [sys.executable, os.path.join(e2e.TOOLS, "e2e", "games.py"), "demo"]
        subprocess.run(make + [game1, "--version", "1", "--size-mb", str(args.size_mb)], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cp", "-al", game1, game2], check=True)  # the generator replaces files, never writes into them
        made = subprocess.run(make + [game2, "--version", "3", "--size-mb", str(args.size_mb)], check=True,
                              capture_output=True, text=True).stdout.strip()
        generated = time.monotonic() - started

        srv = os.path.join(root, "srv")
        started = time.monotonic()
        self.publish(game1, native, "1.0.0", os.path.join(srv, "v1"))
        self.publish(game2, native, "1.1.0", os.path.join(srv, "v2"), os.path.join(srv, "v1"))
        published = time.monotonic() - started

        m1, m2 = (os.path.join(srv, v, "manifest.txt") for v in ("v1", "v2"))
        # The baseline fetches the changed files whole; the launcher may take patches instead.
        needed = e2e.downloads_needed(m2, m1, with_patches=False)
        listing = os.path.join(root, "baseline-list.txt")
        with open(listing, "w") as f:
            f.writelines(f"{zst} {e.sha256}\n" for zst, e in needed.items())
        fetch_zst = sum(e.zst_size for e in needed.values())
        fetch_size = sum(e.size for e in needed.values())
        v1, v2 = e2e.game_tree(game1), e2e.game_tree(game2)
        v1_files = e2e.manifest_files(m1)
        print(f"{'update v1 -> v2':<34} game v1: {len(v1)} files, {sum(e.size for e in v1_files) / 1e6:.1f} MB "
              f"({sum(e.zst_size for e in v1_files) / 1e6:.1f} MB packed); v2: {made}; made in {generated:.1f} s, "
              f"published in {published:.1f} s; load average {load} at the start", flush=True)

        self.nginx = e2e.Nginx(os.path.join(root, "nginx"), srv)
        self.stops.append(self.nginx.stop)
        native_launcher = e2e.Launcher(native)
        base = self.nginx.url
        baseline = launcher = None
        for _ in range(2):
            b = self.baseline_once(listing, base + "v2/")
            baseline = b if baseline is None or b[0] < baseline[0] else baseline
            u = self.update_once(native_launcher, os.path.join(root, "run-native"), base + "v1/", base + "v2/", v1, v2)
            launcher = u if launcher is None or u[0] < launcher[0] else launcher

        def extra(result):
            seconds, traffic = result
            return (f"{traffic.bytes() / 1e6:.1f} MB downloaded in {len(traffic.requests)} requests "
                    f"({sum(1 for r in traffic.requests if r.path.endswith('.zst'))} .zst), "
                    f"{fetch_size / 1e6 / seconds:.0f} MB/s of changed content")
        note(f"changed: {len(needed)} .zst files, {fetch_zst / 1e6:.1f} MB packed -> {fetch_size / 1e6:.1f} MB; "
             f"baseline {baseline[1].bytes() / 1e6:.1f} MB downloaded")
        line("Update v1->v2, headless launcher", launcher[0], "curl + zstd -d, changed .zst", baseline[0], extra(launcher))

        # The Windows launcher under Wine: its own publications (the manifests name its executable)
        # and its own copy of the build's prefix, display and wineserver.
        if not windows:
            note(f"(no Windows build in {args.windows_build}: no Wine figure)")
            return 0
        self.publish(game1, windows, "1.0.0", os.path.join(srv, "w1"), os.path.join(srv, "v1"))
        self.publish(game2, windows, "1.1.0", os.path.join(srv, "w2"), os.path.join(srv, "v2"))
        self.wine = e2e.own_wine_session(args.windows_build, os.path.join(root, "wine"))
        self.stops.append(self.wine.stop)
        under_wine = e2e.Launcher(windows, self.wine)
        result = min((self.update_once(under_wine, os.path.join(root, "run-wine"), base + "w1/", base + "w2/", v1, v2)
                      for _ in range(2)), key=lambda r: r[0])
        line("  the same, Windows build, Wine", result[0], "curl + zstd -d, changed .zst", baseline[0], extra(result))
        note("(ratio is time/baseline; each time is the better of two fresh v1 installs updated)")
        return 0

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    e2e.add_build_arguments(parser)
    parser.add_argument("--size-mb", type=float, default=float(os.environ.get("VRN_BENCH_UPDATE_SIZE_MB") or 250))
    args = parser.parse_args()
    e2e.use_publish_tool(os.path.join(args.build, "tools", "vrn-publish", "vrn-publish"))
    args.size_mb = max(20.0, args.size_mb)
    if not (shutil.which("curl") and shutil.which("zstd")):
        sys.exit("update bench: curl and zstd are needed for the baseline")
    needed = (os.path.join(args.build, "vrn-launcher"), os.path.join(args.build, "tools", "vrn-publish", "vrn-publish"),
              "/usr/sbin/nginx")
    return e2e.run_in_scratch("update bench", needed, lambda root, stops: Bench(args, root, stops).main())

if __name__ == "__main__":
    sys.exit(main())
