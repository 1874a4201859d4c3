#!/usr/bin/env python3
"""An update of a game whose large archive changed inside, through patches, beside a
content-defined chunk store (casync) and `zstd --patch-from`, all over one nginx on loopback.

    bench/patch-bench.py [--build build/linux] [--windows-build build/windows] [--archive-mb MB] [--level L]

The game: one archive of about MB megabytes (default 200; VRN_BENCH_PATCH_ARCHIVE_MB) made of 300
assets, half incompressible and half text-like, and 300 small text files. v2 replaces 6 assets,
inserts 2 and changes 20 small files. Both versions are published by vrn-publish at level L
(default 9; VRN_BENCH_PATCH_LEVEL), v2 into a copy of v1's folder so that it has patches from v1,
and once more with --petice 0 for the publishing time without patches.

Printed, each beside its baseline of the same run:
  - bytes the launcher's update v1 -> v2 downloads, against casync (`casync extract` of v2's
    directory index, seeded with the v1 folder, its chunk store served by the same nginx) and
    against `zstd --patch-from` (same level, long window) of the changed files alone;
  - the update's time against casync's;
  - the publishing time with patches against the time without;
  - the launcher's peak private memory during the update, sampled from outside (the mapped old
    file is shared memory, not private, and is not counted), beside its log's "memorie: varf";
  - with a Windows build, the same update by VRN_Launcher.exe under Wine (its own publications,
    which name its executable, made from v1's and v2's folders so that the same patches serve).
Every run must leave the game folder equal to v2, or nothing is reported for it.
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


def write_games(root, archive_mb):
    """v1 and v2 of the patch bench's game (games.py) as folders; returns their paths and the
    paths v2 changed. Both are let go on return: the bench holds neither while it measures."""
    v1, v2, changed = e2e.patch_bench_pair(archive_mb)
    folders = []
    for name, game in (("v1", v1), ("v2", v2)):
        folders.append(os.path.join(root, "game", name))
        e2e.write_game(folders[-1], game)
    return folders[0], folders[1], changed


def run(command, **kwargs):
    started = time.monotonic()
    subprocess.run(command, check=True, **kwargs)
    return time.monotonic() - started


def main_bench(args, root, stops):
    tool = os.path.join(args.build, "tools", "vrn-publish", "vrn-publish")
    publisher = e2e.Publisher(tool)
    own = publisher.own_names()
    exe = shutil.copy2(os.path.join(args.build, "vrn-launcher"), os.path.join(root, "vrn-launcher"))
    v1, v2, changed = write_games(root, args.archive_mb)
    srv = os.path.join(root, "srv")
    os.makedirs(srv)

    def publish(game, out, version, extra=()):
        command = [tool, "publish", "--game", game, "--launcher", exe, "--version", version, "--key", e2e.KEY,
                   "--out", out, "--level", str(args.level), *extra]
        return run(command, stdout=subprocess.DEVNULL)
    publish(v1, os.path.join(srv, "v1"), "1.0.0")
    subprocess.run(["cp", "-a", os.path.join(srv, "v1"), os.path.join(srv, "v2")], check=True)
    subprocess.run(["cp", "-a", os.path.join(srv, "v1"), os.path.join(srv, "v2plain")], check=True)
    with_patches = publish(v2, os.path.join(srv, "v2"), "1.1.0")
    without = publish(v2, os.path.join(srv, "v2plain"), "1.1.0", ("--petice", "0"))

    # casync's store and index of v2, and zstd --patch-from of each changed file.
    subprocess.run(["casync", "make", "--store=" + os.path.join(srv, "store"), os.path.join(srv, "v2.caidx"), v2],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    patch_from = 0
    for path in changed:
        out = os.path.join(root, "patch-from.zst")
        subprocess.run(["zstd", "-q", "-f", f"-{args.level}", "--long=31", "--patch-from=" + os.path.join(v1, path),
                        os.path.join(v2, path), "-o", out], check=True)
        patch_from += os.path.getsize(out)

    nginx = e2e.Nginx(os.path.join(root, "nginx"), srv)
    stops.append(nginx.stop)
    want = e2e.game_tree(v2)

    def launcher_update(launcher, v1_url, v2_url):
        work = os.path.join(root, "run")
        shutil.rmtree(work, ignore_errors=True)
        placed = launcher.place(work)
        state = os.path.join(work, "state")
        joc = os.path.join(os.path.dirname(placed), "Joc")
        if launcher.run(placed, v1_url, state, timeout=3600) != 0:
            raise RuntimeError("installing v1 failed")
        mark = nginx.mark()
        started = time.monotonic()
        code, private = launcher.run_measured(placed, v2_url, state)
        seconds = time.monotonic() - started
        traffic = nginx.traffic(mark, nginx.mark())
        if code != 0 or e2e.differences(joc, want, own):
            raise RuntimeError(f"the update ended with {code}: {e2e.differences(joc, want, own)[:3]}")
        log = e2e.read_bytes(launcher.log_file(state)).decode(errors="replace")
        peak = re.findall(r"memorie: varf (\d+) KiB", log)
        # A run that finds the game up to date: the memory the process needs before any download.
        idle_started = time.monotonic()
        code, idle = launcher.run_measured(placed, v2_url, state)
        idle_seconds = time.monotonic() - idle_started
        if code != 0:
            raise RuntimeError(f"the run after the update ended with {code}")
        shutil.rmtree(work, ignore_errors=True)
        return seconds, traffic.bytes(), private, int(peak[-1]) if peak else 0, idle, idle_seconds

    def casync_update():
        out = os.path.join(root, "casync-out")
        seed = os.path.join(root, "casync-seed")
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(seed, ignore_errors=True)
        subprocess.run(["cp", "-a", v1, seed], check=True)
        mark = nginx.mark()
        seconds = run(["casync", "extract", "--store=" + nginx.url + "store/", "--seed=" + seed,
                       nginx.url + "v2.caidx", out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        traffic = nginx.traffic(mark, nginx.mark())
        if e2e.game_tree(out) != want:
            raise RuntimeError("casync's extract differs from v2")
        return seconds, traffic.bytes()

    ours = min((launcher_update(e2e.Launcher(exe), nginx.url + "v1/", nginx.url + "v2/") for _ in range(2)),
               key=lambda r: r[0])
    theirs = min((casync_update() for _ in range(2)), key=lambda r: r[0])
    archive = os.path.getsize(os.path.join(v2, "Data", "arhiva.pak"))
    print(f"{'patch update v1 -> v2':<34} archive {archive / 1e6:.0f} MB, level {args.level}, "
          f"{len(changed)} changed files", flush=True)
    print(f"{'Bytes, launcher with patches':<34} {ours[1] / 1e6:10.2f} MB   casync {theirs[1] / 1e6:10.2f} MB   "
          f"ratio {ours[1] / theirs[1]:5.2f}   zstd --patch-from {patch_from / 1e6:.2f} MB: "
          f"ratio {ours[1] / patch_from:5.2f} (at most 1.15)")
    print(f"{'Time, launcher with patches':<34} {ours[0]:10.2f} s    casync {theirs[0]:10.2f} s    "
          f"ratio {ours[0] / theirs[0]:5.2f}")
    print(f"{'Peak private memory, launcher':<34} {ours[2] / 2**20:10.1f} MiB  (at most 64; an up-to-date run "
          f"{ours[4] / 2**20:.1f} MiB; its log's \"memorie: varf\", which counts the resident pages of the mapped "
          f"old file: {ours[3] / 1024:.1f} MiB)")
    print(f"{'Publish v2, with patches':<34} {with_patches:10.2f} s    without {without:10.2f} s    "
          f"ratio {with_patches / without:5.2f}", flush=True)

    windows = os.path.join(args.windows_build, "VRN_Launcher.exe")
    if not os.path.isfile(windows):
        print(f"(no Windows build in {args.windows_build}: no Wine figures)")
        return 0
    # Publications that name the Windows executable: v1 and v2 again, each into a copy of its own
    # folder, so that every .zst and the patch are reused as they are.
    for name, game, version in (("v1", v1, "1.0.1"), ("v2", v2, "1.1.1")):
        subprocess.run(["cp", "-a", os.path.join(srv, name), os.path.join(srv, "w" + name[1])], check=True)
        subprocess.run([tool, "publish", "--game", game, "--launcher", windows, "--version", version, "--key", e2e.KEY,
                        "--out", os.path.join(srv, "w" + name[1]), "--level", str(args.level)], check=True,
                       stdout=subprocess.DEVNULL)
    wine = e2e.own_wine_session(args.windows_build, os.path.join(root, "wine"))
    stops.append(wine.stop)
    theirs_wine = min((launcher_update(e2e.Launcher(windows, wine), nginx.url + "w1/", nginx.url + "w2/")
                       for _ in range(2)), key=lambda r: r[0])
    print(f"{'  the same, Windows build, Wine':<34} {theirs_wine[1] / 1e6:10.2f} MB in {theirs_wine[0]:.2f} s "
          f"(time ratio to casync {theirs_wine[0] / theirs[0]:5.2f}; an up-to-date run takes {theirs_wine[5]:.2f} s); "
          f"peak private memory "
          f"{theirs_wine[2] / 2**20:.1f} MiB with Wine's own (an up-to-date run {theirs_wine[4] / 2**20:.1f} MiB)")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    e2e.add_build_arguments(parser)
    parser.add_argument("--archive-mb", type=int, default=int(os.environ.get("VRN_BENCH_PATCH_ARCHIVE_MB") or 200))
    parser.add_argument("--level", type=int, default=int(os.environ.get("VRN_BENCH_PATCH_LEVEL") or 9))
    args = parser.parse_args()
    e2e.use_publish_tool(os.path.join(args.build, "tools", "vrn-publish", "vrn-publish"))
    for program in ("casync", "zstd", "curl"):
        if not shutil.which(program):
            sys.exit(f"patch bench: {program} is needed (tools/dev/install-deps.sh installs it)")
    needed = (os.path.join(args.build, "vrn-launcher"), os.path.join(args.build, "tools", "vrn-publish", "vrn-publish"),
              "/usr/sbin/nginx")
    return e2e.run_in_scratch("patch bench", needed, lambda root, stops: main_bench(args, root, stops))


if __name__ == "__main__":
    sys.exit(main())
