#!/usr/bin/env python3
"""The background video as a player meets it: the launcher under Wine in an Xvfb display, its
frames read from screenshots by their pixels, its window minimised, restored and closed.

    launcher-video.py --launcher VRN_LAUNCHER_EXE --video-launcher VRN_VIDEO_LAUNCHER_EXE
                      --publish-tool VRN_PUBLISH --work DIR [--keep] [--only NAME...]

Wine's Media Foundation refuses the RGB32 frames the launcher asks for, so the real launcher shows
the still picture there. Playback is watched through vrn_video_launcher.exe, the launcher with a
stand-in frame source (tests/players/video_launcher.cpp): sky blue above 40 % of the height, dark
green below, a yellow bar 1/20 of the width wide that moves one bar width per frame, magenta
padding rows that must never show. Behind the interface the static layer's dark gradient shades
each row by a known amount, so each scene colour is expected exactly (±4) row by row.

Scenarios (--only picks some; all by default), each on the launcher screen of an installed game
that its publication finds up to date:
  behind    frames at the client size: the bar moves between two screenshots, exactly 40 px wide
            on a 40 px grid, sky and ground rows whole, the sky ending at row 200; the buttons,
            bar, status line and logo drawn over the frames as on the still picture; Ieșire writes
            the statistics line: software, frames, about 30 a second
  upright   960 × 608 frames stored bottom-up with a 600-row display aperture, scaled by the
            window: sky at the top, the sky ending at row 200 (not 197, which the padding rows
            would give) and no magenta anywhere in two screenshots; Alt+F4
  unscaled  960 × 600 frames that the window scales to the client: the bar 40 px on its grid, sky
            and ground from the left edge to the right, the sky ending at row 200; Escape
  minimise  the window minimised (ShowWindow from a helper, launcher-video-window.c; there is no
            window manager): the frame count stands still for 3 s, goes on after the restore, and
            the statistics leave the pause out (still about 30 a second); Alt+F4
  still     VRN_Launcher.exe itself: the decoder's three refusals in the log, ending in
            "video: decodorul H.264 refuza RGB32 (0xC00D5212) => primul cadru", and the still
            picture behind the interface; Escape

Each check prints one line, "ok" or "FAILED" with what was seen and expected; the exit status is 1
when any failed. Screenshots (PNG, the client area) and the launchers' logs stay in WORK/shots and
WORK/logs. The Wine prefix, display and wineserver are the script's own (WORK/wine), as in
launcher-screen.py, whose machinery (wine_screen.py) this script uses.
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_screen import (player_arguments, require_tools, run_scenarios, BAR, Launch, Report, Session, check_bar,  # noqa: E402
                         check_buttons, check_exit, check_logo, check_picture, check_status_text, check_window,
                         clean_work, hexc, install_game, look_is, serve_small_game, split, wait_for, windows_path)

# The stand-in frame source's colours (tests/support/synthetic_video.h), as RGB.
SKY, GROUND, YELLOW, MAGENTA = 0x3080C0, 0x205020, 0xF0D020, 0xFF00FF
# The static layer's gradient over the scene: one colour whose opacity runs through these stops
# from one pixel above the client to one pixel below it.
SHADE = 0x0D0907
SHADE_STOPS = ((0.0, 0x4D), (0.32, 0x14), (0.74, 0x99), (1.0, 0xFF))
TOLERANCE = 4
# Rows where only the gradient lies over the scene: above the logo, and between it and the panel.
SKY_ROW, GROUND_ROW = 20, 260
SKY_END = 200  # the first ground row: 40 % of 500
PANEL_TOP = 382
# Columns beside the logo from top to panel, in the bar's first and last places: one of them
# always shows sky and ground alone.
SIDE_COLUMNS = (20, 780)
BAR_WIDTH = 40  # 800 / 20
# Short passes: every run loops the clip several times.
FRAMES_PER_PASS = 40
WINDOW_CLASS = "VRN_Launcher_Fereastra"
RATE = (27.0, 31.0)  # "about 30 a second"
PAUSE = 3  # seconds the window stays minimised

STATISTICS = re.compile(r"video \(([^)]*)\): (\d+) cadre afisate \(([\d.]+) pe secunda, fara pauze\); decodare "
                        r"([\d.]+) ms/cadru, compunere ([\d.]+) ms/cadru; stratul interfetei refacut de (\d+) ori "
                        r"\(([\d.]+) ms\); procesor de la pornirea videoului: firul video ([\d.]+) s, tot procesul "
                        r"([\d.]+) s")
STILL_LAST_LINE = "video: decodorul H.264 refuza RGB32 (0xC00D5212) => primul cadru"
WINDOW_SCALES = "=> scaleaza fereastra (mai lent)"


# ---- what the screenshots show -----------------------------------------------------------------
def shade_alpha(row, height):
    t = (row + 1.5) / (height + 2)  # the pixel's centre on the gradient's line
    for (p0, a0), (p1, a1) in zip(SHADE_STOPS, SHADE_STOPS[1:]):
        if t <= p1:
            return (a0 + (a1 - a0) * (t - p0) / (p1 - p0)) / 255
    return 1.0


def shaded(colour, row, height=500):
    """A scene colour at client row `row` as the screenshot shows it under the gradient."""
    a = shade_alpha(row, height)
    return tuple(round(c * (1 - a) + s * a) for c, s in zip(split(colour), split(SHADE)))


def scene_colour(shot, x, y):
    """Which of the scene's colours pixel (x, y) is, within the tolerance; None for none."""
    seen = shot.at(x, y)
    for name, colour in (("sky", SKY), ("ground", GROUND), ("bar", YELLOW), ("padding", MAGENTA)):
        if all(abs(a - b) <= TOLERANCE for a, b in zip(seen, shaded(colour, y))):
            return name
    return None


def bar_at(shot, row):
    """The columns of row `row` that show the bar, as (first, last); None without any."""
    xs = [x for x in range(800) if scene_colour(shot, x, row) == "bar"]
    return (xs[0], xs[-1]) if xs else None


def magenta_pixels(shot):
    """Client pixels of the padding's hue: red and blue well above green. Nothing else on the
    screen has it (the small buttons' fill comes closest, by 6 and 14)."""
    return [(x, y) for x in range(shot.width) for y in range(shot.height)
            if (lambda r, g, b: r - g >= 32 and b - g >= 32)(*shot.physical(x, y))]


def check_scene(ctx, shot, where, scaled_by_window):
    """The frame behind the interface: the bar's place and width; the sky and ground rows whole
    but for the bar; a side column sky down to SKY_END and ground from there to the panel. A frame
    the window scales may blur the bar's edges by a pixel."""
    report = ctx.report
    slack = 1 if scaled_by_window else 0
    spans = [bar_at(shot, row) for row in (SKY_ROW, GROUND_ROW)]
    report.check(f"{where}: the bar crosses the sky and the ground in the same columns",
                 spans[0] is not None and spans[0] == spans[1], spans)
    if spans[0] is None:
        return
    first, last = spans[0]
    width = last - first + 1
    report.check(f"{where}: the bar is {BAR_WIDTH} px wide", abs(width - BAR_WIDTH) <= slack,
                 f"{width} (x {first}..{last})", f"{BAR_WIDTH}" + (" ±1" if slack else ""))
    offset = min(first % BAR_WIDTH, BAR_WIDTH - first % BAR_WIDTH)
    report.check(f"{where}: the bar stands on its {BAR_WIDTH} px grid", offset <= slack, f"x {first}",
                 "a multiple of 40" + (" ±1" if slack else ""))
    for row, want in ((SKY_ROW, "sky"), (GROUND_ROW, "ground")):
        wrong = [x for x in range(800) if not (first - slack <= x <= last + slack)
                 and scene_colour(shot, x, row) != want]
        report.check(f"{where}: row {row} is {want} from edge to edge beside the bar", not wrong,
                     f"{len(wrong)} other pixels" + (f", first at x {wrong[0]}: {hexc(shot.at(wrong[0], row))}"
                                                    if wrong else ""),
                     f"{hexc(shaded(SKY if want == 'sky' else GROUND, row))} ±{TOLERANCE}")
    column = next(x for x in SIDE_COLUMNS if not (first - slack <= x <= last + slack))
    names = [scene_colour(shot, column, y) for y in range(PANEL_TOP)]
    stretches = []  # [name, first row, last row]
    for y, name in enumerate(names):
        if stretches and stretches[-1][0] == name:
            stretches[-1][2] = y
        else:
            stretches.append([name, y, y])
    upright = [s[0] for s in stretches] == ["sky", "ground"] and abs(stretches[1][1] - SKY_END) <= slack
    report.check(f"{where}: column {column} is sky down to row {SKY_END}, then ground to the panel", upright,
                 ", ".join(f"{name or 'other'} {a}..{b}" for name, a, b in stretches),
                 f"sky 0..{SKY_END - 1}" + (" ±1" if slack else "") + f", ground to {PANEL_TOP - 1}")


def check_interface(ctx, shot, where):
    """The interface over the scene, the same over frames as over the still picture: the buttons'
    fills and outlines, the full bar, the status line."""
    check_window(ctx, ctx.launch, where)
    check_buttons(ctx, shot, where, {b: "normal" for b in ("PlayLabel", "RepairLabel", "SiteLabel", "ExitLabel")})
    check_bar(ctx, shot, where, BAR[2])
    check_status_text(ctx, shot, where)


# ---- the synthetic launcher's runs ---------------------------------------------------------------
def read_counts(path):
    """{"shown": N, "late": M} from a counts file, or None while it is missing or being written."""
    try:
        with open(path) as f:
            found = dict(re.findall(r"^(shown|late) (\d+)$", f.read(), re.M))
    except OSError:
        return None
    return {k: int(v) for k, v in found.items()} if len(found) == 2 else None


def video_launch(ctx, name, layout, live=False):
    """The synthetic launcher in a copy of the installed folder, playing `layout`; waits until
    the update run has ended (up to date) and a frame is on the screen."""
    folder = os.path.join(ctx.work, "runs", name)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(ctx.base, folder)
    ctx.counts = os.path.join(ctx.work, f"{name}-counts.txt")
    ctx.live = os.path.join(ctx.work, f"{name}-live.txt")
    env = {"VRN_TEST_VIDEO": layout, "VRN_TEST_VIDEO_FRAMES": str(FRAMES_PER_PASS),
           "VRN_TEST_VIDEO_COUNTS": windows_path(ctx.counts)}
    if live:
        env["VRN_TEST_VIDEO_LIVE"] = windows_path(ctx.live)
    # The launcher flushes its hash cache at the start; under Wine the wineserver does that flush
    # for the process and every thread waits for it, the video's too. Behind a backlog of dirty
    # pages (a build just written) it took 1.3 s, which the frame rate then showed: write the
    # backlog out first.
    os.sync()
    launch = Launch(ctx, name, folder, ["--sursa", ctx.nginx.url + "video/"], env=env)
    ctx.launch = launch
    code = launch.wait_log(r"actualizare: cod (\d+)")
    ctx.report.check(f"{name}: the game is up to date", code is not None and code.group(1) == "0",
                     code.group(0) if code else "no result", "cod 0")
    held, shot = launch.wait_shot(lambda s: bar_at(s, SKY_ROW) is not None and look_is(s, "PlayLabel", "normal"))
    ctx.report.check(f"{name}: a frame behind the ready screen", held,
                     f"row {SKY_ROW} at x 0: {hexc(shot.at(0, SKY_ROW))}", "the bar somewhere in the row")
    return launch, shot if held else None


def next_frame_shot(launch, shot, where):
    """A later screenshot whose bar stands elsewhere than in `shot`."""
    before = bar_at(shot, SKY_ROW)
    held, later = launch.wait_shot(lambda s: bar_at(s, SKY_ROW) not in (None, before))
    launch.ctx.report.check(f"{where}: the bar moves between two screenshots", held,
                            f"x {before[0]} then {bar_at(later, SKY_ROW)}", "another place")
    return later if held else None


def check_statistics(ctx, launch, where, rate_expected=True):
    """The statistics line that closing the window writes, against the frame source's own count."""
    line = STATISTICS.search(launch.log())
    ctx.report.check(f"{where}: the statistics line", line is not None,
                     line.group(0) if line else "none", "video (software): N cadre afisate (R pe secunda, …")
    if not line:
        return None
    kind, frames, rate = line.group(1), int(line.group(2)), float(line.group(3))
    ctx.report.check(f"{where}: decoded in software", kind == "software", kind, "software")
    counts = read_counts(ctx.counts)
    ctx.report.check(f"{where}: frames counted by the window's side and the frame source agree",
                     frames > 0 and counts is not None and counts["shown"] == frames,
                     f"{frames} in the log, {counts['shown'] if counts else 'no count'} handed over",
                     "the same, above 0")
    if rate_expected:
        ctx.report.check(f"{where}: about 30 frames a second", RATE[0] <= rate <= RATE[1], rate,
                         f"{RATE[0]}..{RATE[1]}")
    ctx.report.info(f"{where}: {frames} frames, {rate} a second, {counts['late'] if counts else '?'} handed over "
                    f"late; decoding {line.group(4)} ms, composing {line.group(5)} ms a frame; processor "
                    f"{line.group(9)} s for the process")
    return frames


# ---- scenarios ---------------------------------------------------------------------------------
def scenario_behind(ctx):
    launch, shot = video_launch(ctx, "behind", "plain")
    try:
        if not shot:
            return
        launch.save(shot, "behind-1")
        check_scene(ctx, shot, "behind", False)
        check_interface(ctx, shot, "behind")
        check_logo(ctx, shot, "behind")
        later = next_frame_shot(launch, shot, "behind")
        if later:
            launch.save(later, "behind-2")
            check_scene(ctx, later, "behind, later", False)
        launch.move_to("ExitLabel")
        ctx.session.xdotool("click", 1)
        check_exit(ctx, launch, "behind: Ieșire", 0)
        check_statistics(ctx, launch, "behind")
    finally:
        launch.finish()


def scenario_upright(ctx):
    launch, shot = video_launch(ctx, "upright", "bottom-up,padded,unscaled")
    try:
        if not shot:
            return
        log = launch.log()
        ctx.report.check("upright: the decoder refused scaling", WINDOW_SCALES in log,
                         [line for line in log.splitlines() if "video:" in line], f"a line ending {WINDOW_SCALES!r}")
        later = next_frame_shot(launch, shot, "upright")
        for n, s in enumerate(s for s in (shot, later) if s):
            launch.save(s, f"upright-{n + 1}")
            check_scene(ctx, s, f"upright, screenshot {n + 1}", True)
            found = magenta_pixels(s)
            ctx.report.check(f"upright, screenshot {n + 1}: no padding row shows", not found,
                             f"{len(found)} magenta pixels" + (f", first at {found[0]}" if found else ""), "none")
        launch.key("alt+F4")
        check_exit(ctx, launch, "upright: Alt+F4", 0)
        # Scaling in the window is slow under Wine's GDI+: the rate says how slow, it is no check.
        check_statistics(ctx, launch, "upright", rate_expected=False)
    finally:
        launch.finish()


def scenario_unscaled(ctx):
    launch, shot = video_launch(ctx, "unscaled", "unscaled")
    try:
        if not shot:
            return
        later = next_frame_shot(launch, shot, "unscaled")
        for n, s in enumerate(s for s in (shot, later) if s):
            launch.save(s, f"unscaled-{n + 1}")
            check_scene(ctx, s, f"unscaled, screenshot {n + 1}", True)
        launch.key("Escape")
        check_exit(ctx, launch, "unscaled: Escape", 0)
        check_statistics(ctx, launch, "unscaled", rate_expected=False)
    finally:
        launch.finish()


def window_helper(ctx, action):
    process = ctx.session.start([ctx.window_helper, action, WINDOW_CLASS], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    out, err = process.communicate()
    return (out + err).decode(errors="replace").strip()


def scenario_minimise(ctx):
    launch, shot = video_launch(ctx, "minimise", "plain", live=True)
    try:
        if not shot:
            return
        shown = lambda: (read_counts(ctx.live) or {}).get("shown")  # noqa: E731
        answer = window_helper(ctx, "minimise")
        ctx.report.check("minimise: the window is minimised", answer == "iconic 1", answer, "iconic 1")
        # A frame already on its way when the window went may still arrive: the count counts as
        # stopped once it holds still for three frame times (the file is rewritten every frame).
        def stopped():
            first = shown()
            time.sleep(0.1)
            return (first,) if first is not None and shown() == first else None
        before = (wait_for(stopped) or (None,))[0]
        time.sleep(PAUSE)
        after = wait_for(shown)
        ctx.report.check(f"minimise: no frame for {PAUSE} s while minimised", before is not None and after == before,
                         f"{before} then {after} frames", "no change")
        answer = window_helper(ctx, "restore")
        ctx.report.check("minimise: the window is restored", answer == "iconic 0", answer, "iconic 0")
        goes_on = wait_for(lambda: (shown() or 0) >= (after or 0) + 30, give_up=launch.gone)
        ctx.report.check("minimise: playback goes on after the restore", goes_on, f"{shown()} frames",
                         f"at least {(after or 0) + 30}")
        held, restored = launch.wait_shot(lambda s: bar_at(s, SKY_ROW) not in (None, bar_at(shot, SKY_ROW)))
        if restored:
            launch.save(restored, "restored")
        ctx.report.check("minimise: the restored window shows new frames", held,
                         f"bar at {bar_at(restored, SKY_ROW)}", f"a bar elsewhere than {bar_at(shot, SKY_ROW)}")
        launch.key("alt+F4")
        check_exit(ctx, launch, "minimise: Alt+F4", 0)
        # Not leaving out the pause would give about 30 × played / (played + 3.5 s).
        check_statistics(ctx, launch, "minimise")
    finally:
        launch.finish()


def scenario_still(ctx):
    folder = os.path.join(ctx.work, "runs", "still")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(ctx.base, folder)
    shutil.copy2(ctx.launcher, os.path.join(folder, "VRN_Launcher.exe"))
    launch = Launch(ctx, "still", folder, ["--sursa", ctx.nginx.url + "real/"])
    ctx.launch = launch
    try:
        launch.wait_log(r"^\S+ video: .*=> primul cadru$")
        lines = re.findall(r"^\S+ (video: .*)$", launch.log(), re.M)
        ctx.report.info("still: " + " | ".join(lines))
        card, scaling = "video: decodare software (placa video: ", " " + WINDOW_SCALES
        for name, found, want in (
                ("the graphics card's way refused", [x for x in lines if x.startswith(card)], card + "…)"),
                ("the decoder's scaling refused", [x for x in lines if x.endswith(scaling)], "video: …" + scaling)):
            ctx.report.check(f"still: {name}", len(found) == 1, found or "no such line", want)
        ctx.report.check("still: the video's own size refused, the still picture stays", lines[-1:] == [STILL_LAST_LINE],
                         lines[-1:] or "none", STILL_LAST_LINE)
        code = launch.wait_log(r"actualizare: cod (\d+)")
        ctx.report.check("still: the game is up to date", code is not None and code.group(1) == "0",
                         code.group(0) if code else "no result", "cod 0")
        held, shot = launch.wait_shot(lambda s: look_is(s, "PlayLabel", "normal"))
        launch.save(shot, "still")
        check_picture(ctx, shot, "still")
        check_interface(ctx, shot, "still")
        launch.key("Escape")
        check_exit(ctx, launch, "still: Escape", 0)
    finally:
        launch.finish()


SCENARIOS = {"behind": scenario_behind, "upright": scenario_upright, "unscaled": scenario_unscaled,
             "minimise": scenario_minimise, "still": scenario_still}


# ---- set-up ------------------------------------------------------------------------------------
class Context:
    pass


def prepare(ctx, args):
    serve_small_game(ctx, args.publish_tool, {"video": ctx.video_launcher, "real": ctx.launcher})
    ctx.session = Session(ctx.work)
    ctx.stops.append(ctx.session.stop)
    ctx.session.set_dpi(96)
    ctx.session.set_segoe_replacement(True)
    ctx.base = os.path.join(ctx.work, "base")
    install_game(ctx, ctx.video_launcher, ctx.nginx.url + "video/", ctx.base)


def main():
    def options(parser):
        parser.add_argument("--video-launcher", required=True)
        parser.add_argument("--window-helper", required=True, help="the helper that minimises the window "
                            "(launcher-video-window.c)")
    args = player_arguments(__doc__, SCENARIOS, "keep the games, publications and launcher folders", options)
    require_tools("launcher-video")

    ctx = Context()
    ctx.work = os.path.abspath(args.work)
    ctx.launcher = os.path.abspath(args.launcher)
    ctx.video_launcher = os.path.abspath(args.video_launcher)
    ctx.window_helper = os.path.abspath(args.window_helper)
    ctx.report = Report()
    ctx.scale = 1.0
    ctx.stops = []
    names = args.only or list(SCENARIOS)
    clean_work(ctx.work)

    return run_scenarios(ctx, "launcher video", f"{ctx.video_launcher} and {ctx.launcher}", names, SCENARIOS,
                         lambda: prepare(ctx, args), ("runs", "base", "games", "publications"), args.keep)


if __name__ == "__main__":
    sys.exit(main())
