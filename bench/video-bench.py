#!/usr/bin/env python3
"""The background video's cost under Wine, beside a plain BitBlt measured in the same run.

    bench/video-bench.py --build BUILD_DIR --publish-tool VRN_PUBLISH [--work DIR] [--seconds 16]
                         [--runs 2]

BUILD_DIR is a Windows build (tests/vrn_video_launcher.exe, bench/vrn_blit_probe.exe). Each run
starts the launcher with the stand-in frame source (30 frames a second, 480 frames a pass, frames
at the client size: the launcher's normal way) on the ready launcher screen of an installed game
in an Xvfb display of its own, lets it play for SECONDS once the update run has ended, closes it
with Alt+F4 and reads its statistics line; then vrn_blit_probe.exe shows frames of the same client
size in a window of the same style on the same display. Printed per run:

  frames        shown, and handed over late (more than one frame period after due; target 0)
  compose       the launcher's mean composition per frame (copy, blend, copy to the window) beside
                the probe's plain BitBlt (target: below 2 ×) and beside the same three GDI steps
                in the probe, with the time of each
  processor     the launcher's processor time from the start of the video over the played time,
                as % of one core; the video thread's share apart
  decode        what the stand-in source takes to draw a frame (a loop over every pixel; not the
                cost of a decoder)

Under Wine these are Wine's figures (GDI, X11 through Xvfb), not Windows'. Not part of ctest:
it takes about 25 s a run and says how fast, not whether right.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools", "e2e", "players"))
sys.path.insert(0, os.path.join(ROOT, "tools", "e2e"))
import e2e  # noqa: E402
from wine_screen import Launch, Report, Session, clean_work, install_game, serve_small_game, windows_path  # noqa: E402

STATISTICS = re.compile(r"video \(([^)]*)\): (\d+) cadre afisate \(([\d.]+) pe secunda, fara pauze\); decodare "
                        r"([\d.]+) ms/cadru, compunere ([\d.]+) ms/cadru; stratul interfetei refacut de (\d+) ori "
                        r"\(([\d.]+) ms\); procesor de la pornirea videoului: firul video ([\d.]+) s, tot procesul "
                        r"([\d.]+) s")


class Context:
    pass


def one_run(ctx, n, seconds):
    folder = os.path.join(ctx.work, "runs", str(n))
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(ctx.base, folder)
    counts = os.path.join(ctx.work, f"counts-{n}.txt")
    launch = Launch(ctx, f"run-{n}", folder, ["--sursa", ctx.nginx.url + "video/"],
                    env={"VRN_TEST_VIDEO": "plain", "VRN_TEST_VIDEO_FRAMES": "480",
                         "VRN_TEST_VIDEO_COUNTS": windows_path(counts)})
    try:
        if not launch.wait_log(r"actualizare: cod 0") or not launch.wait_log(r"video: pornit"):
            sys.exit(f"run {n}: the launcher did not reach the ready screen with its video (log in {ctx.work}/logs)")
        time.sleep(seconds)
        launch.key("alt+F4")
        if launch.ended() != 0:
            sys.exit(f"run {n}: the launcher did not end with 0 after Alt+F4")
        line = STATISTICS.search(launch.log())
    finally:
        launch.finish()
    if not line:
        sys.exit(f"run {n}: no statistics line in the log ({ctx.work}/logs/run-{n}.log)")
    with open(counts) as f:
        late = int(re.search(r"^late (\d+)$", f.read(), re.M).group(1))
    probe = subprocess.run([ctx.session.env["WINELOADER"], ctx.probe, "300"], env=ctx.session.env,
                           capture_output=True, text=True, check=True).stdout
    blit = dict((k, float(v)) for k, v in re.findall(r"^(\S+) ([\d.]+)\s*$", probe, re.M))

    frames, rate = int(line.group(2)), float(line.group(3))
    decode, compose = float(line.group(4)), float(line.group(5))
    thread_cpu, process_cpu = float(line.group(8)), float(line.group(9))
    played = frames / rate if rate else 0
    print(f"run {n}: {line.group(0)}")
    print(f"  frames      {frames} shown in {played:.1f} s ({rate} a second), {late} late"
          f"   target 0 late: {'met' if late == 0 else 'MISSED'}")
    print(f"  compose     {compose:8.3f} ms   plain BitBlt {blit['bitblt']:8.3f} ms   ratio {compose / blit['bitblt']:6.2f}"
          f"   target < 2: {'met' if compose < 2 * blit['bitblt'] else 'MISSED'}")
    print(f"              {'':8}      three GDI steps {blit['three-steps']:8.3f} ms   ratio "
          f"{compose / blit['three-steps']:6.2f}   (frame copy {blit['copy']:.3f} ms, alpha blend "
          f"{blit['blend']:.3f} ms, BitBlt {blit['bitblt']:.3f} ms)")
    if played:
        print(f"  processor   {process_cpu:.2f} s over {played:.1f} s played: {100 * process_cpu / played:.1f} % of one core"
              f" (video thread {thread_cpu:.2f} s: {100 * thread_cpu / played:.1f} %)")
    print(f"  decode      {decode:.2f} ms a frame (the stand-in source drawing it)", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="a Windows build folder")
    parser.add_argument("--publish-tool", required=True)
    parser.add_argument("--work", help="default: BUILD/bench-video")
    parser.add_argument("--seconds", type=float, default=16)
    parser.add_argument("--runs", type=int, default=2)
    args = parser.parse_args()
    e2e.use_publish_tool(args.publish_tool)

    ctx = Context()
    build = os.path.abspath(args.build)
    ctx.work = os.path.abspath(args.work or os.path.join(build, "bench-video"))
    ctx.scale = 1.0
    ctx.stops = []
    ctx.report = Report()
    launcher = os.path.join(build, "tests", "vrn_video_launcher.exe")
    ctx.probe = os.path.join(build, "bench", "vrn_blit_probe.exe")
    for path in (launcher, ctx.probe):
        if not os.path.exists(path):
            sys.exit(f"video-bench: {path} is missing (build the Windows tree first)")
    clean_work(ctx.work)
    try:
        serve_small_game(ctx, args.publish_tool, {"video": launcher})
        ctx.session = Session(ctx.work)
        ctx.stops.append(ctx.session.stop)
        ctx.session.set_dpi(96)
        ctx.session.set_segoe_replacement(True)
        ctx.base = os.path.join(ctx.work, "base")
        install_game(ctx, launcher, ctx.nginx.url + "video/", ctx.base)
        for n in range(1, args.runs + 1):
            one_run(ctx, n, args.seconds)
    finally:
        for stop in reversed(ctx.stops):
            stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
