#!/usr/bin/env python3
"""A new player's path through the first-run installer: VRN_Launcher.exe under Wine in an Xvfb
display, started from the user's Downloads folder as a browser leaves it, driven by a real X pointer
and keyboard (xdotool), its install screen read by the pixels of its screenshots.

    launcher-install.py --launcher EXE --publish-tool VRN_PUBLISH --work DIR [--keep] [--only NAME...]

Scenarios (in this order; --only picks some, and each makes the installation it starts from):
  fresh     nothing installed: the proposal C:\\Jocuri\\VRN on the install screen (panel, folder box,
            check box with its gold tick, Instalează's gold, the texts), the pending-sizes text
            (SizesPending) while the manifest is slow to come, then the sizes, which the log gives exactly; the
            desktop-shortcut box lit by the pointer and toggled by clicks; unticked, Instalează: the
            launcher copied byte for byte, the Start-menu shortcut read back through the shell and
            no desktop one, the install record, exit code 11; the copy started with the same
            arguments and --aici installs the game exactly as published; Ieșire ends it with 0
  existing  the launcher in Downloads again: the recorded installation proposed with Deschide,
            no check box and no hint; Enter ends it with 11 and starts the installed launcher
            without --aici, which finds the game up to date; Alt+F4 ends that with 0
  dialog    Schimbă… opens the system's folder dialog, driven by the keyboard: a folder whose VRN
            is a file becomes the target …\\VRN, and Instalează there gives the alert that the folder
            cannot be written (CannotWriteFolder) in its colour, changing nothing on disk
  offline   --sursa names a port that refuses connections: the info line says the sizes cannot be
            had, installing still works (box ticked: both shortcuts, the desktop one read back) up
            to the hand-over; the copy, which cannot update, is closed with Alt+F4 (8)
  inplace   the launcher alone in a new folder C:\\Jocuri\\Nou: that folder itself is proposed, with
            no hint; Instalează turns the same window into the launcher screen, which installs the
            game beside it: no exit, no second launcher; Ieșire ends it with 0

Each check prints one line, "ok" or "FAILED" with what was seen and expected; the exit status is 1
when any failed. Screenshots (PNG, the client area) and the launchers' logs stay in WORK/shots and
WORK/logs.

The Wine prefix, Xvfb display and wineserver are the script's own (WORK/wine), and so is the Unix
home that Wine links the prefix's Desktop, Documents and Downloads to (WORK/wine/home): shortcuts
and downloads land there, never in the real home. Publications come from vrn-publish and are served
by nginx and by tools/servers/fault-server.py (a slow manifest signature, a refusing port). A small Windows
helper (launcher-install-probe.c, which the Windows build makes; --probe) reads shortcuts back
through the shell and watches the launchers that the launcher starts: their arguments and exit codes as Windows has them.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2e  # noqa: E402
from wine_screen import (player_arguments, require_tools, run_scenarios, clean_work, start_servers, REST, TOOLS, WAIT, Launch, Report, Session,  # noqa: E402
                         check_buttons, check_exit, check_window, hexc, ink, look_is, near, split, wait_for)

# The install screen, in logical pixels of the 800 × 500 client; colours as RGB.
TITLE_BOX, TITLE_COLOUR = (24, 326, 560, 28), 0xECD6A0
FOLDER_BOX, FOLDER_TEXT = (24, 360, 470, 30), (32, 360, 456, 30)
BOX_FILL, FOLDER_OUTLINE = 0x18161C, 0x78623C
CHECK = (26, 399, 16, 16)
CHECK_OUTLINE, GOLD = 0xA08250, 0xECC470  # the box's outline, normal and under the pointer; the tick
CHECK_INSIDE = (28, 401, 12, 12)  # the tick's area, inside the outline's edges
SWITCH = (24, 394, 250, 26)  # the box and its label answer the pointer together
LABEL_BOX = (50, 394, 220, 26)
INFO_BOX, NOTICE_BOX = (24, 424, 560, 22), (24, 447, 560, 20)
ALERT = 0xF0826E
PANEL_TOP = 318
INSTALL_BUTTONS = ("InstallLabel", "ChangeLabel", "SiteLabel", "ExitLabel")
OPEN_BUTTONS = ("OpenLabel", "ChangeLabel", "SiteLabel", "ExitLabel")

GAME_FOLDER = r"C:\Jocuri\VRN"
LINK_NAME = "The Embers of Tavolen.lnk"
LINK_DESCRIPTION = "The Embers of Tavolen"
# The manifest signature's first answer waits this long: the install screen shows its pending
# sizes meanwhile. Below the launcher's 30 s receive time-out, so that the query still succeeds.
SIGNATURE_STALL = 20
# Passed on by the hand-over as the player gave them: a value with spaces that ends in a backslash
# and one with a quote, which a careless quoting would split or join differently.
ODD_ARGUMENTS = ["--nota", "C:\\Dosar cu spații\\", 'spune "da"']


def tick_pixels(shot):
    """The pixels of the gold tick inside the check box."""
    return [(px, py) for px, py, rgb in shot.box_pixels(CHECK_INSIDE) if near(rgb, GOLD, 40)]


def check_outline(shot):
    """The check box's top and left edges' middles."""
    x, y, w, h = CHECK
    return shot.at(x + w // 2, y), shot.at(x, y + h // 2)


def outline_is(shot, colour):
    return all(near(e, colour, 6) for e in check_outline(shot))


def text_end(shot, box, bright):
    """Where the text in a box ends, in logical pixels from the client's left; 0 for no text."""
    xs = [px for px, _ in ink(shot, box, bright)]
    return round(max(xs) / shot.scale) if xs else 0


def alert_pixels(shot):
    return [(px, py) for px, py, rgb in shot.box_pixels(NOTICE_BOX) if near(rgb, ALERT, 28)]


def windows_to_unix(ctx, path):
    """The Unix path of a C: path in the prefix."""
    assert path[:3].upper() == "C:\\", path
    return os.path.join(ctx.drive_c, *path[3:].split("\\"))


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")
    except OSError:
        return None


def same_bytes(a, b):
    try:
        with open(a, "rb") as f, open(b, "rb") as g:
            return hashlib.sha256(f.read()).digest() == hashlib.sha256(g.read()).digest()
    except OSError:
        return False


# ---- what the probe tells ----------------------------------------------------------------------
class Watched:
    """A launcher that another one starts, seen through the probe's watch: poll(), wait() and kill()
    as for a process of our own, its exit code and arguments as Windows has them."""

    def __init__(self, ctx, name, exe):
        self.ctx, self.exe = ctx, exe
        self.path = os.path.join(ctx.work, "logs", name + ".probe")
        self.output = open(self.path, "wb")
        self.probe = ctx.session.start([ctx.probe, "watch", exe, str(WAIT)], stdout=self.output,
                                       stderr=subprocess.STDOUT)

    def lines(self):
        return (read_text(self.path) or "").splitlines()

    def found(self):
        """Whether the process showed, waiting for it."""
        wait_for(lambda: any(line.startswith("pid ") for line in self.lines()) or self.probe.poll() is not None)
        return any(line.startswith("pid ") for line in self.lines())

    def arguments(self):
        return [line[4:] for line in self.lines() if line.startswith("arg=")]

    def poll(self):
        if self.probe.poll() is None:
            return None
        codes = [int(line[5:]) for line in self.lines() if line.startswith("exit ")]
        return codes[0] if codes else -1  # -1: never seen

    def wait(self, timeout=None):
        self.probe.wait(timeout)
        return self.poll()

    def kill(self):
        if self.probe.poll() is None:
            self.ctx.session.start([self.ctx.probe, "kill", self.exe], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL).wait(timeout=WAIT)
            try:
                self.probe.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.probe.kill()
                self.probe.wait()
        self.output.close()


def read_link(ctx, windows_link):
    """The shell link's fields as the shell reads them back, or None when it cannot be loaded."""
    out = subprocess.run([ctx.session.env["WINELOADER"], ctx.probe, "link", windows_link], env=ctx.session.env,
                         capture_output=True, timeout=WAIT)
    if out.returncode != 0:
        return None
    return dict(line.split("=", 1) for line in out.stdout.decode("utf-8", errors="replace").splitlines()
                if "=" in line)


# ---- the checks the scenarios share ------------------------------------------------------------
def check_link(ctx, where, windows_link, folder):
    exe = folder + "\\VRN_Launcher.exe"
    fields = read_link(ctx, windows_link)
    want = {"target": exe, "folder": folder, "icon": exe + ",0", "description": LINK_DESCRIPTION}
    seen = {k: (fields or {}).get(k) for k in want}
    ctx.report.check(f"{where}: the shortcut read back through the shell", seen == want,
                     seen if fields is not None else "the link cannot be loaded", want)


def check_install_screen(ctx, launch, shot, where):
    """The install screen of a target that holds no installation, as first shown."""
    report = ctx.report
    check_window(ctx, launch, where)
    top = shot.at(700, PANEL_TOP)
    below = shot.at(700, PANEL_TOP + 20)
    report.check(f"{where}: the panel's gold top line over a dark panel",
                 top[0] >= 0x90 and top[0] > top[1] > top[2] and max(below) < 0x40,
                 f"line {hexc(top)}, panel {hexc(below)}", "line gold, panel dark")
    fill = shot.at(FOLDER_BOX[0] + 440, FOLDER_BOX[1] + 15)  # right of the folder's text
    report.check(f"{where}: folder box fill", fill == split(BOX_FILL), hexc(fill), hexc(BOX_FILL))
    x, y, w, h = FOLDER_BOX
    edges = (shot.at(x + w // 2, y), shot.at(x, y + h // 2))
    report.check(f"{where}: folder box outline", all(near(e, FOLDER_OUTLINE, 6) for e in edges),
                 " ".join(map(hexc, edges)), hexc(FOLDER_OUTLINE))
    box = shot.at(CHECK[0] + 3, CHECK[1] + 3)  # the fill, clear of the tick
    report.check(f"{where}: check box fill", box == split(BOX_FILL), hexc(box), hexc(BOX_FILL))
    report.check(f"{where}: check box outline", outline_is(shot, CHECK_OUTLINE),
                 " ".join(map(hexc, check_outline(shot))), hexc(CHECK_OUTLINE))
    ticks = len(tick_pixels(shot))
    report.check(f"{where}: the box ticked, as at every start", ticks >= 8, f"{ticks} gold pixels inside",
                 "at least 8")
    check_buttons(ctx, shot, where, {b: "normal" for b in INSTALL_BUTTONS})
    for name, box, bright, least in (("title", TITLE_BOX, 0x90, 40), ("folder", FOLDER_TEXT, 0xC0, 30),
                                     ("shortcut label", LABEL_BOX, 0xC0, 30), ("info line", INFO_BOX, 0x90, 30)):
        found = len(ink(shot, box, bright))
        report.check(f"{where}: {name} drawn", found >= least, f"{found} text pixels", f"at least {least}")
    title = [rgb for _, _, rgb in shot.box_pixels(TITLE_BOX) if near(rgb, TITLE_COLOUR, 12)]
    report.check(f"{where}: title in its colour", len(title) >= 10, f"{len(title)} pixels near {hexc(TITLE_COLOUR)}",
                 "at least 10")


def check_notice(ctx, shot, where, hint):
    """The notice line: the quiet hint about the downloaded file, or nothing."""
    found = len(ink(shot, NOTICE_BOX, 0x90))
    alerts = len(alert_pixels(shot))
    if hint:
        ctx.report.check(f"{where}: the hint about the downloaded file, not an alert", found >= 20 and alerts == 0,
                         f"{found} text pixels, {alerts} in the alert colour", "at least 20, none")
    else:
        ctx.report.check(f"{where}: no hint on the notice line", found == 0 and alerts == 0,
                         f"{found} text pixels", "none")


def check_record(ctx, where, folder):
    seen = read_text(ctx.record)
    ctx.report.check(f"{where}: the install record", seen == folder + "\n", repr(seen), repr(folder + "\n"))


def check_copy(ctx, where, folder):
    copied = windows_to_unix(ctx, folder + "\\VRN_Launcher.exe")
    ctx.report.check(f"{where}: the launcher copied byte for byte", same_bytes(copied, ctx.launcher),
                     "equal" if same_bytes(copied, ctx.launcher) else
                     ("different" if os.path.exists(copied) else "missing"), "equal")
    left = [n for n in os.listdir(os.path.dirname(copied)) if n.endswith(".tmp")] if os.path.isdir(
        os.path.dirname(copied)) else []
    ctx.report.check(f"{where}: no copy left aside", not left, left or "none")


def check_game(ctx, where, folder):
    problems = e2e.differences(windows_to_unix(ctx, folder + "\\Joc"), ctx.game, ctx.own, installed=ctx.manifest)
    ctx.report.check(f"{where}: the game folder holds the published game", not problems,
                     "; ".join(problems[:5]) or "exact")


def check_start_line(ctx, launch, where, url, folder, here):
    m = launch.wait_log(r"^\S+ (VRN_Launcher r\d+, .*)$")
    line = m.group(1) if m else None
    want = f"sursa {url}, folder {folder}\\" + (", --aici" if here else "")
    ctx.report.check(f"{where}: started {'with' if here else 'without'} --aici from {folder}",
                     line is not None and line.endswith(want), line or "no start line", f"… {want}")


def check_arguments(ctx, watched, where, want):
    seen = watched.arguments()[1:]
    ctx.report.check(f"{where}: its arguments, split as Windows splits them", seen == want, seen, want)


def wait_game_ready(ctx, launch, where):
    m = launch.wait_log(r"actualizare: cod (\d+)")
    ctx.report.check(f"{where}: the update run ends up to date", m is not None and m.group(1) == "0",
                     m.group(0) if m else "no result", "cod 0")
    held, shot = launch.wait_shot(lambda s: look_is(s, "PlayLabel", "normal"))
    ctx.report.check(f"{where}: the launcher screen, Joacă enabled", held, "Joacă normal" if held else "not seen")
    return shot


# ---- the installation the scenarios start from -------------------------------------------------
def forget_installations(ctx):
    """No game installed anywhere, no record, no shortcuts: a player's first start."""
    shutil.rmtree(os.path.join(ctx.drive_c, "Jocuri"), ignore_errors=True)
    for path in (ctx.record, ctx.start_link, ctx.desktop_link):
        if os.path.exists(path):
            os.remove(path)


def ensure_installation(ctx):
    """C:\\Jocuri\\VRN with the game, recorded: made by an unattended run when no scenario left it."""
    folder = windows_to_unix(ctx, GAME_FOLDER)
    if read_text(ctx.record) == GAME_FOLDER + "\n" and not e2e.differences(
            os.path.join(folder, "Joc"), ctx.game, ctx.own, installed=ctx.manifest):
        return
    forget_installations(ctx)
    os.makedirs(os.path.join(folder, "Joc"))
    shutil.copy2(ctx.launcher, folder)
    setup = Launch(ctx, "setup", folder, ["--auto", "--sursa", ctx.nginx.url + "A/"],
                   program=GAME_FOLDER + "\\VRN_Launcher.exe")
    code = setup.ended()
    setup.finish()
    if code != 0 or read_text(ctx.record) != GAME_FOLDER + "\n":
        raise RuntimeError(f"installing the game into {GAME_FOLDER} ended with {code} (log in logs/setup.log)")


def press(ctx, launch, button):
    """A click on a button; the pointer then leaves the window, so that the screen the click leads
    to (the launcher screen, in this window or the next launcher's) does not open hovered."""
    launch.move_to(button)
    ctx.session.xdotool("click", 1)
    ctx.session.xdotool("mousemove", 0, 0)


def start_from_downloads(ctx, name, args):
    shutil.copy2(ctx.launcher, ctx.downloads)
    return Launch(ctx, name, ctx.downloads, args, program=ctx.downloads_windows + "\\VRN_Launcher.exe")


def hand_over(ctx, first, name, exe):
    """After the first launcher handed over to `exe`: the started launcher, adopted. Its window is
    looked for only once the first one's has gone."""
    watched = Watched(ctx, name, exe)
    code = first.ended()
    first.log_suffix = ".1"  # the started launcher set the first one's log aside
    return code, watched


# ---- scenarios ---------------------------------------------------------------------------------
def scenario_fresh(ctx):
    report = ctx.report
    forget_installations(ctx)
    url = f"http://127.0.0.1:{ctx.test_server_port}/fresh,stall={SIGNATURE_STALL},only=.sig/A/"
    args = ["--sursa", url] + ODD_ARGUMENTS
    first = start_from_downloads(ctx, "fresh", args)
    copy = None
    try:
        m = first.wait_log(r"instalare: propun (.*)$")
        report.check("fresh: proposes the default folder", m is not None and m.group(1) == GAME_FOLDER,
                     m.group(1) if m else "no proposal", GAME_FOLDER)
        # The window shows before the proposal is made: its first picture may have no folder yet.
        held, shot = first.wait_shot(lambda s: len(ink(s, FOLDER_TEXT, 0xC0)) >= 30)
        pending = "instalare: manifestul" not in first.log()
        first.save(shot, "fresh-install-screen")
        check_install_screen(ctx, first, shot, "fresh")
        check_notice(ctx, shot, "fresh", hint=True)
        aflu_end = text_end(shot, INFO_BOX, 0x90)
        ctx.aflu_end, ctx.title_end = aflu_end, text_end(shot, TITLE_BOX, 0x90)
        report.check("fresh: the screen shows while the sizes are still being asked for", pending,
                     "sizes pending" if pending else "the sizes came before the first screenshot")

        # The desktop-shortcut switch: lit under the pointer, toggled by clicks on its label.
        first.move(SWITCH[0] + 120, SWITCH[1] + SWITCH[3] / 2)
        held, shot = first.wait_shot(lambda s: outline_is(s, GOLD))
        report.check("fresh: the box's outline lights under the pointer", held,
                     " ".join(map(hexc, check_outline(shot))), hexc(GOLD))
        for n, ticked in enumerate((False, True, False), 1):
            ctx.session.xdotool("click", 1)
            held, shot = first.wait_shot(lambda s: (len(tick_pixels(s)) >= 8) == ticked)
            report.check(f"fresh: click {n} {'ticks' if ticked else 'clears'} the box", held,
                         f"{len(tick_pixels(shot))} gold pixels inside", "at least 8" if ticked else "none")
        first.save(shot, "fresh-unticked")
        first.move(*REST)
        held, shot = first.wait_shot(lambda s: outline_is(s, CHECK_OUTLINE))
        report.check("fresh: the outline goes back when the pointer leaves", held,
                     " ".join(map(hexc, check_outline(shot))), hexc(CHECK_OUTLINE))

        # The sizes, once the signature came.
        m = first.wait_log(r"instalare: manifestul (\S+): descarcare (\d+) B, pe disc (\d+) B, nevoie (\d+) B")
        sizes = tuple(map(int, m.groups()[1:])) if m else None
        want = (ctx.download_bytes, ctx.installed_bytes, (64 << 20) + ctx.download_bytes + ctx.installed_bytes)
        report.check("fresh: the sizes from the signed manifest (download, on disk, needed)", sizes == want,
                     sizes or "no sizes in the log", want)
        held, shot = first.wait_shot(lambda s: text_end(s, INFO_BOX, 0x90) > aflu_end + 100)
        first.save(shot, "fresh-sizes")
        report.check("fresh: the info line turns from the pending text to the sizes", held,
                     f"text to x {aflu_end}, then to x {text_end(shot, INFO_BOX, 0x90)}",
                     f"past x {aflu_end + 100}")
        report.check("fresh: still unticked after the sizes came", not tick_pixels(shot),
                     f"{len(tick_pixels(shot))} gold pixels inside", "none")

        press(ctx, first, "InstallLabel")
        code, watched = hand_over(ctx, first, "fresh-copy", GAME_FOLDER + "\\VRN_Launcher.exe")
        report.check("fresh: Instalează ends the first launcher with 11", code == 11,
                     "still running" if code is None else f"exit code {code}", 11)
        check_copy(ctx, "fresh", GAME_FOLDER)
        report.check("fresh: the Start-menu shortcut made", os.path.exists(ctx.start_link), ctx.start_link)
        check_link(ctx, "fresh: Start menu", ctx.start_link_windows, GAME_FOLDER)
        report.check("fresh: no desktop shortcut, as unticked", not os.path.exists(ctx.desktop_link),
                     "made" if os.path.exists(ctx.desktop_link) else "none")
        check_record(ctx, "fresh", GAME_FOLDER)
        log = first.log()
        report.check("fresh: the first launcher's log tells the install and its end",
                     f"instalare: folderul {GAME_FOLDER} (launcher-ul copiat)" in log and "iesire: cod 11" in log,
                     "both lines" if "iesire: cod 11" in log else log.strip().splitlines()[-1:])

        report.check("fresh: the copy started", watched.found(), "seen" if watched.found() else "not seen")
        copy = Launch(ctx, "fresh-copy", windows_to_unix(ctx, GAME_FOLDER), process=watched)
        check_arguments(ctx, watched, "fresh: the copy", args + ["--aici"])
        check_start_line(ctx, copy, "fresh: the copy", url, GAME_FOLDER, here=True)
        shot = wait_game_ready(ctx, copy, "fresh: the copy")
        copy.save(shot, "fresh-copy-ready")
        check_game(ctx, "fresh", GAME_FOLDER)
        copy.move_to("ExitLabel")
        ctx.session.xdotool("click", 1)
        check_exit(ctx, copy, "fresh: Ieșire on the copy", 0)
    finally:
        first.finish()
        if copy:
            copy.finish()


def scenario_existing(ctx):
    report = ctx.report
    ensure_installation(ctx)
    args = ["--sursa", ctx.nginx.url + "A/"]
    first = start_from_downloads(ctx, "existing", args)
    started = None
    try:
        m = first.wait_log(r"instalare: propun (.*)$")
        want = GAME_FOLDER + " (instalare existenta)"
        report.check("existing: proposes the recorded installation", m is not None and m.group(1) == want,
                     m.group(1) if m else "no proposal", want)
        held, shot = first.wait_shot(lambda s: len(ink(s, FOLDER_TEXT, 0xC0)) >= 30)
        first.save(shot, "existing-install-screen")
        check_buttons(ctx, shot, "existing", {b: "normal" for b in OPEN_BUTTONS})
        box = [rgb for _, _, rgb in shot.box_pixels(CHECK)]
        report.check("existing: no check box, the panel shows where it was",
                     all(max(rgb) < 0x40 for rgb in box) and split(BOX_FILL) not in box,
                     f"brightest {hexc(max(box, key=max))}", "dark panel only, no box fill")
        label = len(ink(shot, LABEL_BOX, 0x90))
        report.check("existing: no shortcut label", label == 0, f"{label} text pixels", "none")
        ends = text_end(shot, TITLE_BOX, 0x90)
        report.check("existing: the longer title of an existing installation", ends > ctx.title_end + 30,
                     f"text to x {ends}", f"past x {ctx.title_end + 30} (the new player's title ends at "
                     f"x {ctx.title_end})")
        check_notice(ctx, shot, "existing", hint=False)

        first.key("Return")
        code, watched = hand_over(ctx, first, "existing-started", GAME_FOLDER + "\\VRN_Launcher.exe")
        report.check("existing: Enter ends the first launcher with 11", code == 11,
                     "still running" if code is None else f"exit code {code}", 11)
        report.check("existing: the installed launcher started", watched.found(),
                     "seen" if watched.found() else "not seen")
        started = Launch(ctx, "existing-started", windows_to_unix(ctx, GAME_FOLDER), process=watched)
        check_arguments(ctx, watched, "existing: the installed launcher", args)
        check_start_line(ctx, started, "existing: the installed launcher", ctx.nginx.url + "A/", GAME_FOLDER,
                         here=False)
        shot = wait_game_ready(ctx, started, "existing: the installed launcher")
        started.save(shot, "existing-started-ready")
        started.key("alt+F4")
        check_exit(ctx, started, "existing: Alt+F4 on the installed launcher", 0)
    finally:
        first.finish()
        if started:
            started.finish()


def dialog_geometry(ctx):
    """(x, y, width, height) of the folder dialog, or None while there is none."""
    found = subprocess.run(["xdotool", "search", "--name", e2e.player_text("ChooseFolderTitle")], env=ctx.session.env,
                           capture_output=True, text=True).stdout.split()
    for window in found:
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=ctx.session.env,
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        if all(k in values for k in ("X", "Y", "WIDTH", "HEIGHT")) and int(values["WIDTH"]) > 100:
            return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])
    return None


def scenario_dialog(ctx):
    report = ctx.report
    blocked = os.path.join(ctx.drive_c, "Jocuri", "Blocat")
    shutil.rmtree(blocked, ignore_errors=True)
    os.makedirs(blocked)
    for name, data in (("VRN", b"un fisier, nu un folder\n"), ("altceva.txt", b"al jucatorului\n")):
        with open(os.path.join(blocked, name), "wb") as f:
            f.write(data)
    record = read_text(ctx.record)
    first = start_from_downloads(ctx, "dialog", ["--sursa", ctx.nginx.url + "A/"])
    try:
        first.wait_log(r"instalare: propun")
        first.wait_shot(lambda s: len(ink(s, FOLDER_TEXT, 0xC0)) >= 30)
        first.move_to("ChangeLabel")
        ctx.session.xdotool("click", 1)
        where = wait_for(lambda: dialog_geometry(ctx), give_up=first.gone)
        report.check("dialog: Schimbă… opens the folder dialog", where is not None,
                     f"window at {where}" if where else "no window", repr(e2e.player_text("ChooseFolderTitle")))
        if not where:
            return
        x, y, w, h = where
        # Without a window manager the keyboard goes where the pointer is; the dialog starts with
        # its name box focused. (No screenshot: under Wine without a window manager, a dialog that
        # lies wholly inside its owner's window is never painted on the screen, though it answers.)
        ctx.session.xdotool("mousemove", x + w // 2, y + h // 2)
        chosen = "C:\\Jocuri\\Blocat"
        ctx.session.xdotool("type", "--delay", 40, chosen)
        ctx.session.xdotool("key", "Return")
        m = first.wait_log(r"instalare: ales (.*) -> (.*)$")
        want = (chosen, chosen + "\\VRN")
        report.check("dialog: the chosen folder, whose VRN is a file, gives the target …\\VRN",
                     m is not None and m.groups() == want, m.groups() if m else "no choice in the log", want)
        gone = wait_for(lambda: dialog_geometry(ctx) is None)
        report.check("dialog: the dialog closed", gone, "closed" if gone else "still open")
        if not m:
            return
        held, shot = first.wait_shot(lambda s: outline_is(s, CHECK_OUTLINE) and len(tick_pixels(s)) >= 8)
        report.check("dialog: a target without installation shows the check box", held,
                     " ".join(map(hexc, check_outline(shot))), hexc(CHECK_OUTLINE))
        press(ctx, first, "InstallLabel")
        want = e2e.player_text("CannotWriteFolder")
        m = first.wait_log("instalare: (" + re.escape(want) + ")$")
        report.check("dialog: Instalează refuses the folder", m is not None and m.group(1) == want,
                     m.group(1) if m else "no notice in the log", want)
        first.move(*REST)
        held, shot = first.wait_shot(lambda s: len(alert_pixels(s)) >= 10)
        first.save(shot, "dialog-refused")
        report.check("dialog: the notice in the alert colour", held, f"{len(alert_pixels(shot))} pixels near "
                     f"{hexc(ALERT)}", "at least 10")
        report.check("dialog: the launcher stays", not first.gone(), "running" if not first.gone() else
                     f"ended with {first.process.poll()}")
        with open(os.path.join(blocked, "VRN"), "rb") as f:
            unchanged = f.read() == b"un fisier, nu un folder\n"
        report.check("dialog: nothing changed on disk", unchanged and sorted(os.listdir(blocked)) ==
                     ["VRN", "altceva.txt"] and read_text(ctx.record) == record,
                     sorted(os.listdir(blocked)), "the file VRN as it was, no launcher, the same record")
        first.key("Escape")
        check_exit(ctx, first, "dialog: Escape on the install screen", 8)
    finally:
        first.finish()


def scenario_offline(ctx):
    report = ctx.report
    forget_installations(ctx)
    url = f"http://127.0.0.1:{ctx.refusing_port}/A/"
    first = start_from_downloads(ctx, "offline", ["--sursa", url])
    copy = None
    try:
        m = first.wait_log(r"instalare: manifestul (.*)$")
        want = "nu s-a putut citi (marimile raman necunoscute)"
        report.check("offline: the size query fails", m is not None and m.group(1) == want,
                     m.group(1) if m else "no answer in the log", want)
        held, shot = first.wait_shot(lambda s: text_end(s, INFO_BOX, 0x90) > ctx.aflu_end + 100)
        first.save(shot, "offline-install-screen")
        report.check("offline: the info line tells that the sizes cannot be had", held,
                     f"text to x {text_end(shot, INFO_BOX, 0x90)}", f"past x {ctx.aflu_end + 100}")
        check_buttons(ctx, shot, "offline", {"InstallLabel": "normal"})
        report.check("offline: the box ticked, as at every start", len(tick_pixels(shot)) >= 8,
                     f"{len(tick_pixels(shot))} gold pixels inside", "at least 8")

        first.key("Return")
        code, watched = hand_over(ctx, first, "offline-copy", GAME_FOLDER + "\\VRN_Launcher.exe")
        report.check("offline: installing still hands over (11)", code == 11,
                     "still running" if code is None else f"exit code {code}", 11)
        check_copy(ctx, "offline", GAME_FOLDER)
        for where, unix, windows in (("Start menu", ctx.start_link, ctx.start_link_windows),
                                     ("desktop", ctx.desktop_link, ctx.desktop_link_windows)):
            report.check(f"offline: the {where} shortcut made", os.path.exists(unix), unix)
            check_link(ctx, f"offline: {where}", windows, GAME_FOLDER)
        check_record(ctx, "offline", GAME_FOLDER)
        report.check("offline: the copy started", watched.found(), "seen" if watched.found() else "not seen")
        copy = Launch(ctx, "offline-copy", windows_to_unix(ctx, GAME_FOLDER), process=watched)
        check_start_line(ctx, copy, "offline: the copy", url, GAME_FOLDER, here=True)
        held, shot = copy.wait_shot(lambda s: True)
        copy.save(shot, "offline-copy")
        copy.key("alt+F4")
        check_exit(ctx, copy, "offline: Alt+F4 on the copy", 8)
    finally:
        first.finish()
        if copy:
            copy.finish()


def scenario_inplace(ctx):
    report = ctx.report
    forget_installations(ctx)
    folder_windows = r"C:\Jocuri\Nou"
    folder = windows_to_unix(ctx, folder_windows)
    os.makedirs(folder)
    shutil.copy2(ctx.launcher, folder)
    launch = Launch(ctx, "inplace", folder, ["--sursa", ctx.nginx.url + "A/"],
                    program=folder_windows + "\\VRN_Launcher.exe")
    try:
        m = launch.wait_log(r"instalare: propun (.*)$")
        report.check("inplace: proposes the launcher's own folder", m is not None and m.group(1) == folder_windows,
                     m.group(1) if m else "no proposal", folder_windows)
        held, shot = launch.wait_shot(lambda s: text_end(s, INFO_BOX, 0x90) > ctx.aflu_end + 100)
        launch.save(shot, "inplace-install-screen")
        check_buttons(ctx, shot, "inplace", {"InstallLabel": "normal"})
        check_notice(ctx, shot, "inplace", hint=False)

        press(ctx, launch, "InstallLabel")
        m = launch.wait_log(r"instalare: folderul (.*)$")
        want = folder_windows + " (pe loc)"
        report.check("inplace: installs in place", m is not None and m.group(1) == want,
                     m.group(1) if m else "nothing in the log", want)
        shot = wait_game_ready(ctx, launch, "inplace")
        launch.save(shot, "inplace-ready")
        log = launch.log()
        starts = len(re.findall(r"^\S+ VRN_Launcher r\d+,", log, re.M))
        aside = os.path.exists(ctx.session.log_path() + ".1")
        report.check("inplace: the same launcher goes on, no other started", launch.process.poll() is None and
                     starts == 1 and not aside and "iesire:" not in log,
                     f"running: {launch.process.poll() is None}, {starts} start lines, log set aside: {aside}",
                     "running, 1 start line, log not set aside")
        check_game(ctx, "inplace", folder_windows)
        names = sorted(os.listdir(folder))
        report.check("inplace: the launcher stays alone beside its game", names == ["Joc", "VRN_Launcher.exe"], names,
                     ["Joc", "VRN_Launcher.exe"])
        check_link(ctx, "inplace: Start menu", ctx.start_link_windows, folder_windows)
        check_record(ctx, "inplace", folder_windows)
        launch.move_to("ExitLabel")
        ctx.session.xdotool("click", 1)
        check_exit(ctx, launch, "inplace: Ieșire", 0)
    finally:
        launch.finish()


SCENARIOS = {"fresh": scenario_fresh, "existing": scenario_existing, "dialog": scenario_dialog,
             "offline": scenario_offline, "inplace": scenario_inplace}


# ---- set-up ------------------------------------------------------------------------------------
class Context:
    pass


def make_home(home):
    """The Unix home Wine links the prefix's user folders to, each a folder of its own."""
    for name in ("Desktop", "Downloads", "Documents"):
        folder = os.path.join(home, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n'
                'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')


def published_sizes(publication, game):
    """What a fresh install downloads (the compressed contents of the game's files, each once) and
    what it puts on disk, from the publication's files and the game itself."""
    contents = {hashlib.sha256(data).hexdigest() for data in game.values()}
    download = 0
    for name in os.listdir(os.path.join(publication, "f")):
        path = os.path.join(publication, "f", name)
        plain = subprocess.run(["zstd", "-dcq", path], capture_output=True, check=True).stdout
        if hashlib.sha256(plain).hexdigest() in contents:
            download += os.path.getsize(path)
    return download, sum(len(data) for data in game.values())


def prepare(ctx, args):
    work = ctx.work
    root = os.path.join(work, "test-server", "root")
    os.makedirs(root)
    ctx.game, _ = e2e.update_pair(0.25)
    e2e.write_game(os.path.join(work, "games", "A"), ctx.game)
    publisher = e2e.Publisher(args.publish_tool)
    ctx.own = publisher.own_names()
    publisher.publish(os.path.join(work, "games", "A"), ctx.launcher, os.path.join(root, "A"), "1.0.0", 1)
    with open(os.path.join(root, "A", "manifest.txt"), "rb") as f:
        ctx.manifest = f.read()
    ctx.download_bytes, ctx.installed_bytes = published_sizes(os.path.join(root, "A"), ctx.game)

    start_servers(ctx, work, root)

    home = os.path.join(work, "wine", "home")
    make_home(home)
    ctx.session = Session(work, home=home)
    ctx.stops.append(ctx.session.stop)
    ctx.session.set_dpi(96)
    ctx.session.set_segoe_replacement(True)
    ctx.drive_c = os.path.join(ctx.session.env["WINEPREFIX"], "drive_c")
    users = [u for u in os.listdir(os.path.join(ctx.drive_c, "users")) if u != "Public"]
    if len(users) != 1:
        raise RuntimeError(f"the prefix has users {users}; expected one")
    user = users[0]
    profile = os.path.join(ctx.drive_c, "users", user)
    for name in ("Desktop", "Downloads"):
        if os.path.realpath(os.path.join(profile, name)) != os.path.realpath(os.path.join(home, name)):
            raise RuntimeError(f"the prefix's {name} is {os.path.realpath(os.path.join(profile, name))}, not in "
                               f"{home}: remove {work}/wine to have the prefix made anew")
    ctx.downloads = os.path.join(profile, "Downloads")
    ctx.downloads_windows = f"C:\\users\\{user}\\Downloads"
    programs = f"C:\\users\\{user}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"
    ctx.start_link_windows = programs + "\\" + LINK_NAME
    ctx.desktop_link_windows = f"C:\\users\\{user}\\Desktop\\" + LINK_NAME
    ctx.start_link = windows_to_unix(ctx, ctx.start_link_windows)
    ctx.desktop_link = windows_to_unix(ctx, ctx.desktop_link_windows)
    # The install record lies in the launcher's per-user folder, beside its log.
    per_user = os.path.dirname(e2e.log_in_state()).replace(os.sep, "\\")
    ctx.record = windows_to_unix(ctx, f"C:\\users\\{user}\\AppData\\Local\\{per_user}\\instalare.txt")
    # Measured on the fresh scenario's screen when it runs; these stand in otherwise (DejaVu Sans).
    ctx.title_end, ctx.aflu_end = 230, 180


def main():
    args = player_arguments(__doc__, SCENARIOS, "keep the games, publications and installed folders",
                            lambda parser: parser.add_argument(
                                "--probe", required=True, help="the Windows helper (launcher-install-probe.c)"))
    require_tools("launcher-install", ("xdotool", "xwd", "xwininfo", "zstd"))

    ctx = Context()
    ctx.work = os.path.abspath(args.work)
    ctx.launcher = os.path.abspath(args.launcher)
    ctx.probe = os.path.abspath(args.probe)
    ctx.report = Report()
    ctx.scale = 1.0
    ctx.stops = []
    names = [n for n in SCENARIOS if n in (args.only or SCENARIOS)]
    clean_work(ctx.work)  # the Wine prefix (and the home inside it) is kept

    return run_scenarios(ctx, "launcher install", ctx.launcher, names, SCENARIOS, lambda: prepare(ctx, args),
                         ("games", "test-server", os.path.join("wine", "prefix", "drive_c", "Jocuri")), args.keep)


if __name__ == "__main__":
    sys.exit(main())
