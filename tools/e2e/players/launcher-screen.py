#!/usr/bin/env python3
"""The launcher screen as a player meets it: VRN_Launcher.exe under Wine in an Xvfb display, driven
by a real X pointer and keyboard (xdotool), its screenshots read by their pixels.

    launcher-screen.py --launcher EXE --publish-tool VRN_PUBLISH --work DIR [--keep]
                       [--test-program VRN_TESTS_EXE] [--only NAME...]

Scenarios (--only picks some; all by default):
  ready        an update run that ends ready: every button's look and outline, the full bar's
               gradient, the scene and the logo through the interface, the status text; then the
               pointer: hover, the pressed look only while over the pressed button, a press on
               Repară released on Joacă doing nothing, Site reaching the URL handler, Ieșire
  play         Enter on a ready screen starts the game (TheEmbersOfTavolen.exe) and the launcher
               ends with 0
  checking     a repair run over a large installed game, caught while it checks: the part-filled
               bar over its track, the detail line with sizes only; closing ends it with 8
  downloading  an update over a slow line (the test server's rate fault): the detail line with
               speed and time left; Escape ends the run with 8. Copied to WORK/best.png
  error        an unreachable server with the game installed: the moving segment while it retries,
               then the error ending in the installed-version hint (PlayInstalledHint) and Play enabled
  applying     a game file held open by another Windows program keeps the apply retrying: a close
               request and Escape are refused meanwhile, and accepted once the run ended
  dpi144       the same ready screen at 144 dpi: 1200 × 750, everything scaled by 1.5
  fonts        "Segoe UI" replaced by DejaVu Sans (as in every prefix of the build) and absent
               (GDI+'s generic sans-serif): both draw every text

Each check prints one line, "ok" or "FAILED" with the pixel values seen and expected; the exit
status is 1 when any failed. Screenshots (PNG, the client area) and the launcher's logs stay in
WORK/shots and WORK/logs; without --keep the games, publications and launcher folders go at the end.

The Wine prefix, Xvfb display and wineserver are the script's own (tools/dev/wine-session.sh on
WORK/wine; the prefix is made once and kept, the rest is stopped on every way out): the checks turn
registry values (the dpi, the font replacement, the URL handler) that the build's shared prefix
must keep for the tests running beside this one. The games come from tools/e2e/e2e.py, with a
stand-in game program (launcher-screen-game.c, which the Windows build makes; --game-program) as
TheEmbersOfTavolen.exe;
nginx serves the publications, tools/servers/fault-server.py the slow line and a port that refuses
connections. Every awaited state is polled, in the launcher's log and in screenshots, with a
generous deadline: nothing here depends on how fast the machine is.
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2e  # noqa: E402
from wine_screen import (player_arguments, require_tools, run_scenarios, clean_work, start_servers, BAR, BUTTONS, FILLS, REST, STATUS_BOX, TOOLS, TRACK, WAIT,  # noqa: E402
                         Launch, Report, Session, check_bar, check_buttons, check_exit,
                         check_picture, check_status_text, check_window, fill_of, hexc, ink, look_is, split, wait_for,
                         windows_path)

GAME_EXE = e2e.GAME_EXE
GAME_MARK = "TheEmbersOfTavolen.started"  # written by the stand-in game when it starts
SITE_URL = "https://www.example.invalid/"
SLOW_RATE = 120000  # bytes a second of the slow line: the download lasts half a minute

# The design, in logical pixels of the 800 × 500 client (the buttons, the bar and the status line
# are in wine_screen.py); colours as RGB where the design makes them opaque.
LAUNCHER_BUTTONS = ("PlayLabel", "RepairLabel", "SiteLabel", "ExitLabel")
SEGMENT = 0xD2AA5A
DETAIL_BOX = (24, 440, 556, 22)
PANEL_TOP = 382
# The detail line reaches past this x only with speed and time left after the sizes.
SIZES_ONLY_WIDTH = 200



def bar_filled_at(shot, lx):
    return shot.at(lx, BAR[1] + BAR[3] / 2) != split(TRACK)


def detail_end(shot):
    """Where the detail line's text ends, in logical pixels from its left; 0 when it is empty."""
    xs = [px for px, _ in ink(shot, DETAIL_BOX, 0x90)]
    return round((max(xs) / shot.scale) - DETAIL_BOX[0]) if xs else 0


# ---- scenarios ---------------------------------------------------------------------------------
def run_folder(ctx, name, game=None):
    """A launcher folder of the scenario's own: by default the installed game A."""
    folder = os.path.join(ctx.work, "runs", name)
    shutil.rmtree(folder, ignore_errors=True)
    if game is None:
        shutil.copytree(ctx.base, folder)
    else:
        os.makedirs(folder)
        shutil.copy2(ctx.launcher, folder)
        game(os.path.join(folder, "Joc"))
    return folder


def ready_launch(ctx, name):
    """A run of the installed game A against its own publication: ready, and painted so."""
    launch = Launch(ctx, name, run_folder(ctx, name), ["--sursa", ctx.nginx.url + "A/"])
    launch.wait_log(r"actualizare: cod \d+")
    held, shot = launch.wait_shot(lambda s: look_is(s, "PlayLabel", "normal"))
    return launch, shot, held


def scenario_ready(ctx):
    report = ctx.report
    launch, shot, held = ready_launch(ctx, "ready")
    try:
        report.check("ready: the run ends up to date", bool(re.search(r"actualizare: cod 0", launch.log())),
                     (re.findall(r"actualizare: cod \d+", launch.log()) or ["no result"])[-1], "cod 0")
        statuses = launch.statuses()
        want = e2e.player_text("UpToDateStatus", "1.0.0")
        report.check("ready: status text", statuses[-1:] == [want], statuses[-1:] or "none", want)
        launch.save(shot, "ready")
        check_window(ctx, launch, "ready")
        check_buttons(ctx, shot, "ready", {b: "normal" for b in LAUNCHER_BUTTONS})
        check_bar(ctx, shot, "ready", BAR[2])
        check_picture(ctx, shot, "ready")
        check_status_text(ctx, shot, "ready")
        report.check("ready: detail line empty", detail_end(shot) == 0, f"text to x+{detail_end(shot)}", "none")

        def look(name, button, want, others=()):
            held, shot = launch.wait_shot(lambda s: look_is(s, button, want) and
                                          all(look_is(s, b, w) for b, w in others))
            seen = ", ".join(f"{b} {hexc(fill_of(shot, b))}" for b in [button] + [b for b, _ in others]) \
                if shot else "no screenshot"
            report.check(name, held, seen, ", ".join(
                f"{b} {w}" for b, w in [(button, want)] + list(others)))

        launch.move_to("PlayLabel")
        look("hover: Joacă under the pointer", "PlayLabel", "hovered")
        launch.move_to("SiteLabel")
        look("hover: Site under the pointer, Joacă back", "SiteLabel", "hovered", [("PlayLabel", "normal")])
        ctx.session.xdotool("mousedown", 1)
        look("press: Site held down", "SiteLabel", "pressed")
        launch.move(*REST)
        look("press: pointer off Site, button still down", "SiteLabel", "normal")
        launch.move_to("SiteLabel")
        look("press: pointer back over Site", "SiteLabel", "pressed")
        launch.move(*REST)
        look("press: pointer off Site again", "SiteLabel", "normal")
        ctx.session.xdotool("mouseup", 1)  # away from Site: opens nothing

        launch.move_to("RepairLabel")
        ctx.session.xdotool("mousedown", 1)
        look("press: Repară held down", "RepairLabel", "pressed")
        launch.move_to("PlayLabel")
        look("press: dragged onto Joacă, which only hovers", "PlayLabel", "hovered", [("RepairLabel", "normal")])
        ctx.session.xdotool("mouseup", 1)

        launch.move_to("SiteLabel")
        ctx.session.xdotool("click", 1)
        opened = wait_for(lambda: os.path.exists(ctx.site_record) and open(ctx.site_record).read())
        report.check("Site: the URL reaches the system's browser", (opened or "").split() == [SITE_URL],
                     repr(opened or "nothing"), SITE_URL)

        launch.move_to("ExitLabel")
        ctx.session.xdotool("click", 1)
        check_exit(ctx, launch, "ExitLabel", 0)
        # Only now, long after the drags: what they must not have started had all that time.
        with open(ctx.site_record) if os.path.exists(ctx.site_record) else open(os.devnull) as f:
            lines = f.read().split()
        report.check("press on Site released off it: no URL opened", lines == [SITE_URL], lines, [SITE_URL])
        game_mark = os.path.join(launch.folder, "Joc", GAME_MARK)
        report.check("press on Repară released on Joacă: no game started", not os.path.exists(game_mark),
                     "game started" if os.path.exists(game_mark) else "no game started")
        repairs = [s for s in launch.statuses() if s == e2e.player_text("CheckingAll")]
        report.check("press on Repară released on Joacă: no repair run", not repairs, repairs or "none")
    finally:
        launch.finish()


def scenario_play(ctx):
    launch, shot, held = ready_launch(ctx, "play")
    try:
        ctx.report.check("play: Joacă enabled on the ready screen", held, hexc(fill_of(shot, "PlayLabel")) if shot else "-",
                         hexc(FILLS["play"]["normal"]))
        launch.key("Return")
        mark = os.path.join(launch.folder, "Joc", GAME_MARK)
        wait_for(lambda: os.path.exists(mark), deadline=30, give_up=launch.gone)
        started = os.path.exists(mark)
        line = open(mark, "rb").read().decode("utf-16-le", errors="replace") if started else ""
        want = windows_path(os.path.join(launch.folder, "Joc", GAME_EXE))
        ctx.report.check("Enter: the game starts", want.lower() in line.lower(),
                         f"started as {line!r}" if started else "no game started within 30 s", want)
        code = launch.ended(deadline=30 if not started else WAIT)
        ctx.report.check("Enter: the launcher ends with 0 after starting the game", code == 0,
                         "still running" if code is None else f"exit code {code}", 0)
    finally:
        launch.finish()


def scenario_checking(ctx):
    def big_game(game_dir):
        e2e.add_sparse_files(game_dir, ctx.big_game)
    launch = Launch(ctx, "checking", run_folder(ctx, "checking", big_game), ["--repara", "--sursa", ctx.nginx.url + "BIG/"])
    try:
        checking = e2e.player_text("CheckingAll")

        def caught(shot):
            # The screenshot is older than the log read after it: the first frame of the run (no
            # status text, the connecting segment moving through the bar) must not pass for the
            # part-filled bar of the check. The segment's colour is never a row of the gradient.
            return (launch.statuses()[-1:] == [checking] and bar_filled_at(shot, 40) and not bar_filled_at(shot, 560)
                    and shot.at(40, BAR[1] + BAR[3] / 2) != split(SEGMENT) and len(ink(shot, STATUS_BOX, 0xC0)) >= 30
                    and "verificare:" not in launch.log())
        held, shot = launch.wait_shot(caught)
        ctx.report.check("checking: caught with the bar part-filled", held,
                         f"status {launch.statuses()[-1:]}", checking)
        if not held:
            return
        launch.save(shot, "checking")
        check_buttons(ctx, shot, "checking", {"PlayLabel": "disabled", "RepairLabel": "disabled", "SiteLabel": "normal",
                                              "ExitLabel": "normal"})
        check_bar(ctx, shot, "checking", 40)
        end = detail_end(shot)
        ctx.report.check("checking: detail line with the sizes only", 0 < end <= SIZES_ONLY_WIDTH,
                         f"text to x+{end}", f"text, ending by x+{SIZES_ONLY_WIDTH}")
        check_status_text(ctx, shot, "checking")
        launch.key("alt+F4")
        check_exit(ctx, launch, "checking: close request", 8)
    finally:
        launch.finish()


def scenario_downloading(ctx):
    url = f"http://127.0.0.1:{ctx.test_server_port}/slow,rate={SLOW_RATE}/B/"
    launch = Launch(ctx, "downloading", run_folder(ctx, "downloading"), ["--sursa", url])
    try:
        downloading = e2e.player_text("Downloading")

        def caught(shot):
            return (launch.statuses()[-1:] == [downloading] and bar_filled_at(shot, 30)
                    and not bar_filled_at(shot, 560) and detail_end(shot) > SIZES_ONLY_WIDTH)
        held, shot = launch.wait_shot(caught)
        ctx.report.check("downloading: caught with speed and time left", held,
                         f"status {launch.statuses()[-1:]}, detail to x+{detail_end(shot) if shot else 0}",
                         f"{downloading}, detail past x+{SIZES_ONLY_WIDTH}")
        if not held:
            return
        path = launch.save(shot, "downloading")
        shutil.copy(path, os.path.join(ctx.work, "best.png"))
        check_window(ctx, launch, "downloading")
        check_buttons(ctx, shot, "downloading", {"PlayLabel": "disabled", "RepairLabel": "disabled", "SiteLabel": "normal",
                                                 "ExitLabel": "normal"})
        check_bar(ctx, shot, "downloading", 30)
        check_picture(ctx, shot, "downloading")
        check_status_text(ctx, shot, "downloading")
        launch.key("Escape")
        check_exit(ctx, launch, "downloading: Escape", 8)
    finally:
        launch.finish()


def scenario_error(ctx):
    url = f"http://127.0.0.1:{ctx.refusing_port}/A/"
    launch = Launch(ctx, "error", run_folder(ctx, "error"), ["--sursa", url])
    try:
        def segment(shot):
            row = [shot.at(x, BAR[1] + BAR[3] / 2) for x in range(BAR[0] + 2, BAR[0] + BAR[2] - 1)]
            retrying = re.fullmatch(e2e.player_text_pattern("ConnectRetry"), (launch.statuses() or [""])[-1])
            return retrying and split(SEGMENT) in row and split(TRACK) in row
        held, shot = launch.wait_shot(segment)
        ctx.report.check("retrying: a moving segment over the track", held,
                         f"status {launch.statuses()[-1:]}", f"segment {hexc(SEGMENT)} and track {hexc(TRACK)}")
        if held:
            launch.save(shot, "retrying")
        m = launch.wait_log(r"actualizare: cod (\d+)")
        ctx.report.check("error: the run ends unreachable (3)", m is not None and m.group(1) == "3",
                         m.group(0) if m else "no result", "cod 3")
        held, shot = launch.wait_shot(lambda s: look_is(s, "PlayLabel", "normal"))
        launch.save(shot, "error")
        status = (launch.statuses() or [""])[-1]
        playable_tail = e2e.player_text("PlayInstalledHint")
        ctx.report.check("error: the text offers the installed version", status.endswith(playable_tail),
                         repr(status), f"… {playable_tail!r}")
        check_buttons(ctx, shot, "error", {b: "normal" for b in LAUNCHER_BUTTONS})
        check_bar(ctx, shot, "error", 0)
        check_status_text(ctx, shot, "error")
        launch.key("alt+F4")
        check_exit(ctx, launch, "error: close request", 3)
    finally:
        launch.finish()


def scenario_applying(ctx):
    folder = run_folder(ctx, "applying")
    # A file the update moves new contents onto (not a copy's target: copies write through).
    held_file = os.path.join(folder, "Joc", "Data", "pak1.pak")
    hold = ctx.session.start([ctx.test_program, "--vrn-hold-file", windows_path(held_file), "900"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    launch = None
    try:
        if hold.stdout.readline().strip() != b"held":
            ctx.report.check("applying: a game file held open", False, f"the holder ended with {hold.wait()}")
            return
        # The apply retries a blocked move for about 5 s, then fails and keeps its journal; the
        # next run resumes it into the same block. The keys must be handled inside that window:
        # a try whose apply ended first proves nothing and is made again.
        for attempt in range(1, 4):
            launch = Launch(ctx, f"applying-{attempt}", folder, ["--sursa", ctx.nginx.url + "B/"])
            if not launch.wait_log(r"mutare esuata"):
                ctx.report.check("applying: the held file blocks the apply", False, "no failed move in the log")
                return
            launch.key("alt+F4")
            launch.move_to("SiteLabel")
            launch.wait_shot(lambda s: look_is(s, "SiteLabel", "hovered"))
            launch.key("Escape")  # key() leaves the pointer off Site: its normal look says Escape was read
            seen, shot = launch.wait_shot(lambda s: look_is(s, "SiteLabel", "normal"))
            in_apply = "EROARE" not in launch.log()
            if in_apply or attempt == 3:
                break
            launch.key("alt+F4")
            launch.ended()
            launch.finish()
        ctx.report.check("applying: close request and Escape read while applying", in_apply and seen,
                         f"attempt {attempt}, " + ("the apply still ran" if in_apply else "the apply had ended"))
        alive = launch.process.poll() is None and launch.window() is not None
        ctx.report.check("applying: close request and Escape refused", alive,
                         "window open" if alive else f"closed, exit code {launch.process.poll()}")
        if not alive:
            return
        launch.save(shot, "applying")
        check_buttons(ctx, shot, "applying", {"PlayLabel": "disabled", "RepairLabel": "disabled", "SiteLabel": "normal",
                                              "ExitLabel": "disabled"})
        m = launch.wait_log(r"actualizare: cod (\d+)")
        ctx.report.check("applying: the blocked apply ends in a disk error (7)", m is not None and m.group(1) == "7",
                         m.group(0) if m else "no result", "cod 7")
        alive = launch.process.poll() is None and launch.window() is not None
        ctx.report.check("applying: the refused close is not carried out later", alive,
                         "window open" if alive else f"closed, exit code {launch.process.poll()}")
        launch.key("alt+F4")
        check_exit(ctx, launch, "after the apply: close request", 7)
    finally:
        if launch:
            launch.finish()
        hold.kill()
        hold.wait()


def scenario_dpi144(ctx):
    ctx.session.set_dpi(144)
    ctx.scale = 1.5
    launch = None
    try:
        launch, shot, held = ready_launch(ctx, "dpi144")
        launch.save(shot, "dpi144")
        check_window(ctx, launch, "144 dpi")
        check_buttons(ctx, shot, "144 dpi", {b: "normal" for b in LAUNCHER_BUTTONS})
        check_bar(ctx, shot, "144 dpi", BAR[2])
        check_picture(ctx, shot, "144 dpi")
        check_status_text(ctx, shot, "144 dpi")
        launch.move_to("PlayLabel")
        held, shot = launch.wait_shot(lambda s: look_is(s, "PlayLabel", "hovered"))
        ctx.report.check("144 dpi: hover on Joacă", held, hexc(fill_of(shot, "PlayLabel")) if shot else "-",
                         hexc(FILLS["play"]["hovered"]))
        launch.key("Escape")
        check_exit(ctx, launch, "144 dpi: Escape on the ready screen", 0)
    finally:
        if launch:
            launch.finish()
        ctx.scale = 1.0
        ctx.session.set_dpi(96)


def scenario_fonts(ctx):
    ends = {}
    try:
        for name, replaced in (("fonts-segoe", True), ("fonts-fallback", False)):
            ctx.session.set_segoe_replacement(replaced)
            launch, shot, held = ready_launch(ctx, name)
            try:
                where = "Segoe UI as DejaVu Sans" if replaced else "no Segoe UI (generic sans-serif)"
                launch.save(shot, name)
                status = ink(shot, STATUS_BOX, 0xC0)
                ctx.report.check(f"{where}: status line drawn", len(status) >= 30, f"{len(status)} text pixels",
                                 "at least 30")
                x, y, w, h = BUTTONS["PlayLabel"]
                label = [p for p in shot.box_pixels((x + 3, y + 3, w - 6, h - 6)) if max(p[2]) < 0x80]
                ctx.report.check(f"{where}: Joacă label drawn", len(label) >= 30, f"{len(label)} dark pixels",
                                 "at least 30")
                small = {b: len(ink(shot, (x + 3, y + 3, w - 6, h - 6), 0xC0))
                         for b, (x, y, w, h) in ((b, BUTTONS[b]) for b in LAUNCHER_BUTTONS[1:])}
                ctx.report.check(f"{where}: small buttons' labels drawn", min(small.values()) >= 10, small,
                                 "at least 10 text pixels each")
                xs = [px for px, _ in status]
                ends[where] = (min(xs), max(xs)) if xs else None
                launch.key("Escape")
                check_exit(ctx, launch, f"{where}: Escape", 0)
            finally:
                launch.finish()
        ctx.report.info("fonts: the status line's text spans x " +
                        "; ".join(f"{span[0]}..{span[1]} with {where}" if span else f"nothing with {where}"
                                  for where, span in ends.items()))
    finally:
        ctx.session.set_segoe_replacement(True)


SCENARIOS = {"ready": scenario_ready, "play": scenario_play, "checking": scenario_checking,
             "downloading": scenario_downloading, "error": scenario_error, "applying": scenario_applying,
             "dpi144": scenario_dpi144, "fonts": scenario_fonts}


# ---- set-up ------------------------------------------------------------------------------------
class Context:
    pass


def prepare(ctx, args, names):
    work = ctx.work
    with open(ctx.game_program, "rb") as f:
        game_program = f.read()
    root = os.path.join(work, "test-server", "root")
    os.makedirs(root)
    game_a, game_b = e2e.update_pair(0.25)
    publisher = e2e.Publisher(args.publish_tool)
    for name, game, sequence in (("A", game_a, 1), ("B", game_b, 2)):
        game[GAME_EXE] = game_program
        e2e.write_game(os.path.join(work, "games", name), game)
        publisher.publish(os.path.join(work, "games", name), ctx.launcher, os.path.join(root, name),
                          f"{sequence}.0.0", sequence)
    if "checking" in names:
        # Three files of zeros, sparse: about a gigabyte to hash, which takes seconds under Wine.
        ctx.big_game = {f"Data/mare{i}.pak": (380 + 10 * i) * 1024 * 1024 for i in range(3)}
        big = os.path.join(work, "games", "BIG")
        shutil.rmtree(big, ignore_errors=True)
        e2e.add_sparse_files(big, ctx.big_game)
        publisher.publish(big, ctx.launcher, os.path.join(root, "BIG"), "3.0.0", 3)

    start_servers(ctx, work, root)

    ctx.session = Session(work)
    ctx.stops.append(ctx.session.stop)
    ctx.session.set_dpi(96)
    ctx.session.set_segoe_replacement(True)
    ctx.site_record = os.path.join(work, "site-opened.txt")
    recorder = os.path.join(work, "url-recorder.sh")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\n# Stands in for the browser: notes the URL it was given.\necho "$@" >> "{ctx.site_record}"\n')
    os.chmod(recorder, 0o755)
    ctx.session.set_url_handler(recorder)

    # The starting point of most scenarios: game A installed by an unattended run.
    ctx.base = os.path.join(work, "base")
    os.makedirs(os.path.join(ctx.base, "Joc"))
    shutil.copy2(ctx.launcher, ctx.base)
    install = Launch(ctx, "install", ctx.base, ["--auto", "--sursa", ctx.nginx.url + "A/"])
    code = install.ended()
    install.finish()
    if code != 0:
        raise RuntimeError(f"installing game A ended with {code} (log in {work}/logs/install.log)")


def main():
    def options(parser):
        parser.add_argument("--test-program", help="vrn_tests.exe of the same build (default: beside the launcher, "
                            "tests/)")
        parser.add_argument("--game-program", required=True, help="the stand-in game (launcher-screen-game.c)")
    args = player_arguments(__doc__, SCENARIOS, "keep the games, publications and launcher folders", options)
    require_tools("launcher-screen")

    ctx = Context()
    ctx.work = os.path.abspath(args.work)
    ctx.launcher = os.path.abspath(args.launcher)
    ctx.test_program = os.path.abspath(args.test_program or os.path.join(os.path.dirname(ctx.launcher), "tests",
                                                                         "vrn_tests.exe"))
    ctx.game_program = os.path.abspath(args.game_program)
    ctx.report = Report()
    ctx.scale = 1.0
    ctx.stops = []
    names = args.only or list(SCENARIOS)
    clean_work(ctx.work)

    return run_scenarios(ctx, "launcher screen", ctx.launcher, names, SCENARIOS, lambda: prepare(ctx, args, names),
                         ("runs", "base", "games", "test-server"), args.keep,
                         f", the best in {ctx.work}/best.png")


if __name__ == "__main__":
    sys.exit(main())
