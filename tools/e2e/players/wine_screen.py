"""What the Windows launcher's end-to-end scripts share (launcher-screen.py, launcher-install.py):
a Wine prefix, Xvfb display and wineserver of the script's own, VRN_Launcher.exe started in it and
driven by a real X pointer and keyboard (xdotool), and screenshots read by their pixels.

Every awaited state is polled with a generous deadline (WAIT): nothing here depends on how fast
the machine is. A check prints one line, "ok" or "FAILED" with what was seen and expected.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2e  # noqa: E402

TOOLS = e2e.TOOLS
TITLE = "The Embers of Tavolen"
WAIT = 120  # seconds: the deadline of any awaited state, generous for a machine under load

# The fixed buttons, in logical pixels of the 800 × 500 client, by the ids of their labels' texts.
# The main button is Play on the launcher screen and Install or Open, in the same place and look,
# on the install screen.
BUTTONS = {"PlayLabel": (604, 396, 172, 46), "RepairLabel": (604, 450, 56, 30), "SiteLabel": (662, 450, 56, 30),
           "ExitLabel": (720, 450, 56, 30), "ChangeLabel": (500, 360, 84, 30)}
BUTTONS["InstallLabel"] = BUTTONS["OpenLabel"] = BUTTONS["PlayLabel"]
MAIN_BUTTONS = ("PlayLabel", "InstallLabel", "OpenLabel")
# Colours as RGB where the design makes them opaque, so that a screenshot pixel away from text and
# edges is exact.
FILLS = {"play": {"normal": 0xC4923C, "hovered": 0xDEAC52, "pressed": 0x966928},
         "small": {"normal": 0x3E3846, "hovered": 0x5C5464, "pressed": 0x3A3640}}
OUTLINE = {True: 0xD6B26A, False: 0x504C54}  # enabled, disabled
REST = (400, 200)  # where the pointer rests between actions: the scene, no button
# The launcher screen's bar and status line.
BAR = (24, 424, 556, 12)
TRACK, BAR_OUTLINE = 0x26222A, 0x78623C
GRADIENT = (0xECC470, 0xA87630)  # the full bar's top and bottom
STATUS_BOX = (24, 392, 560, 26)
# The stems of the T of "THE" and the E of "EMBERS" in the logo: gold at every scale.
LOGO_POINTS = ((134, 100), (342, 100))
SCENE_ROW = 340  # below the logo, above the panel


def hexc(rgb):
    return "#%02X%02X%02X" % rgb if isinstance(rgb, tuple) else "#%06X" % rgb


def split(colour):
    return (colour >> 16) & 255, (colour >> 8) & 255, colour & 255


def near(rgb, colour, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, split(colour)))


def wait_for(probe, deadline=WAIT, give_up=lambda: False, step=0.15):
    """e2e.wait_for with this file's generous deadline."""
    return e2e.wait_for(probe, deadline, step, give_up)


class Report:
    def __init__(self):
        self.failed = []

    def check(self, name, ok, seen, expected=None):
        if ok:
            print(f"ok      {name}: {seen}" + (f" (expected {expected})" if expected is not None else ""), flush=True)
        else:
            print(f"FAILED  {name}: seen {seen}" + (f", expected {expected}" if expected is not None else ""),
                  flush=True)
            self.failed.append(name)
        return ok

    def info(self, text):
        print(f"        {text}", flush=True)



# ---- screenshots -------------------------------------------------------------------------------
class Shot:
    """One screenshot of the root window (xwd), read at the client area of the launcher's window."""

    def __init__(self, data, window, scale):
        h = struct.unpack(">25I", data[:100])
        header, bits, self.line, colours = h[0], h[11], h[12], h[19]
        self.order = "little" if h[7] == 0 else "big"
        self.masks = h[14:17]
        self.shifts = [(m & -m).bit_length() - 1 for m in self.masks]
        self.step = bits // 8
        self.pixels = data[header + 12 * colours:]
        self.x, self.y, self.width, self.height = window
        self.scale = scale

    def physical(self, px, py):
        o = (self.y + py) * self.line + (self.x + px) * self.step
        v = int.from_bytes(self.pixels[o:o + self.step], self.order)
        return tuple((v & m) >> s for m, s in zip(self.masks, self.shifts))

    def p(self, logical):
        return int(round(logical * self.scale))

    def at(self, lx, ly):
        return self.physical(self.p(lx), self.p(ly))

    def box_pixels(self, box):
        x, y, w, h = box
        for py in range(self.p(y), self.p(y + h)):
            for px in range(self.p(x), self.p(x + w)):
                yield px, py, self.physical(px, py)

    def client_rows(self):
        """The raw pixels of the client area, row by row: equal for two shots of the same picture."""
        return [self.pixels[(self.y + py) * self.line + self.x * self.step:
                            (self.y + py) * self.line + (self.x + self.width) * self.step] for py in range(self.height)]

    def colour_count(self):
        """How many different colours the client area shows."""
        seen = set()
        for row in self.client_rows():
            seen.update(row[i:i + self.step] for i in range(0, len(row), self.step))
        return len(seen)

    def save(self, path):
        rows = []
        for py in range(self.height):
            row = bytearray(b"\0")
            for px in range(self.width):
                row += bytes(self.physical(px, py))
            rows.append(bytes(row))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))




# What the screenshots show, each a (seen, ok) pair for the check lines.
def fill_of(shot, button):
    x, y, _, _ = BUTTONS[button]
    return shot.at(x + 4, y + 4)  # inside the corner's arc, clear of the outline and the label


def look_is(shot, button, look):
    family = "play" if button in MAIN_BUTTONS else "small"
    return fill_of(shot, button) == split(FILLS[family][look])


def outline_of(shot, button):
    x, y, w, h = BUTTONS[button]
    return shot.at(x + w // 2, y), shot.at(x, y + h // 2)  # the top and left edges' middles


def ink(shot, box, bright):
    """The pixels of text in a box of the dark panel: every channel at least `bright`."""
    return [(px, py) for px, py, rgb in shot.box_pixels(box) if min(rgb) >= bright]


# ---- the Wine session --------------------------------------------------------------------------
class Session(e2e.WineSession):
    """The script's own prefix, display and wineserver (in work/wine), and the Windows processes
    it starts.

    home: a Unix home folder for Wine, which links the prefix's Desktop, Documents, Downloads and
    the like to the home's folders when it makes the prefix (to the home itself where it has none):
    with a home of the script's own, nothing the launcher puts there reaches the real one.
    """

    def __init__(self, work, home=None):
        base = dict(os.environ)
        if home:
            base["HOME"] = home
            base["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        super().__init__(os.path.join(work, "wine"), fresh=True, base_env=base)
        self.processes = []
        self.settings = {}

    def start(self, args, env=None, **kw):
        """Starts a Windows program; env: variables added to the session's for this program."""
        process = subprocess.Popen([self.env["WINELOADER"]] + args, env=dict(self.env, **(env or {})), **kw)
        self.processes.append(process)
        return process

    def registry(self, key, name, kind, data):
        """Sets (data not None) or deletes a value, only when it differs from what this run set."""
        if self.settings.get((key, name), "unknown") == data:
            return
        args = ["reg", "add", key, "/v", name, "/t", kind, "/d", str(data), "/f"] if data is not None else \
               ["reg", "delete", key, "/v", name, "/f"]
        code = self.start(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait()
        if code != 0 and data is not None:
            raise RuntimeError(f"wine reg {' '.join(args)} failed with {code}")
        self.settings[(key, name)] = data

    def set_dpi(self, dpi):
        # Wine 8 takes the screen's dpi from here when a program starts.
        self.registry(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", dpi)

    def set_segoe_replacement(self, on):
        self.registry(r"HKCU\Software\Wine\Fonts\Replacements", "Segoe UI", "REG_SZ", "DejaVu Sans" if on else None)

    def set_url_handler(self, program):
        # winebrowser, which Wine's shell runs for http and https, tries these programs in turn.
        self.registry(r"HKCU\Software\Wine\WineBrowser", "Browsers", "REG_SZ", program)

    def log_path(self):
        """The launcher's log in the prefix (whether it exists yet or not), None before the
        launcher made its folder."""
        found = glob.glob(os.path.join(self.env["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Local",
                                       os.path.dirname(e2e.log_in_state())))
        return os.path.join(found[0], os.path.basename(e2e.log_in_state())) if found else None

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True)

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        super().stop()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def find_window(env, scale):
    """((x, y, width, height), framed) of the client area of the launcher's window on the root
    window of env's display, or None while no window of the launcher is shown.

    Without a window manager Wine's X window is the client area alone; but now and then (seen
    twice in many runs, with a new prefix) Wine gives it the whole window's size and draws the
    frame in it itself (framed): the client area then lies inside, below the caption. Only a
    window that is shown counts; look it up again for every screenshot, so that a change of its
    geometry is followed."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True,
                          errors="replace").stdout
    for line in tree.splitlines():
        if f'"{TITLE}' not in line:
            continue
        m = re.match(r"\s*(0x[0-9a-fA-F]+)\s", line)
        if not m:
            continue
        info = subprocess.run(["xwininfo", "-id", m.group(1)], env=env, capture_output=True, text=True,
                              errors="replace").stdout
        fields = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height|Map State):"
                                 r"\s*(\S+)", info, re.M))
        if fields.get("Map State") != "IsViewable" or len(fields) != 5:
            continue
        x, y, w, h = (int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        cw, ch = round(800 * scale), round(500 * scale)
        side = (w - cw) // 2
        top = h - ch - side
        if (w, h) != (cw, ch) and w > cw and (w - cw) % 2 == 0 and top > side >= 1:
            return (x + side, y + top, cw, ch), True
        return (x, y, w, h), False
    return None


def take_screenshot(env, geometry, scale, name):
    """A Shot of the root window read at `geometry`. xwd walks the whole window tree, and a window
    that goes away during the walk (another launcher ending, a dialog closing) ends it with an X
    error about that window. Only that is taken again, and said; any other failure raises."""
    for attempt in range(3):
        taken = subprocess.run(["xwd", "-silent", "-root"], env=env, capture_output=True)
        why = taken.stderr.decode(errors="replace").strip()
        if taken.returncode == 0:
            return Shot(taken.stdout, geometry, scale)
        if attempt == 2 or not re.search(r"\bBad(Window|Drawable|Match)\b", why):
            raise RuntimeError(f"xwd failed with {taken.returncode}: {why}")
        print(f"        {name}: a window went away during the screenshot ({why.splitlines()[0]}); "
              "taking it again", flush=True)


# ---- one launcher run --------------------------------------------------------------------------
class Launch:
    """VRN_Launcher.exe started from `folder` with `args`, its log, window and screenshots.

    program: the Windows path to start it by, for a folder inside the prefix (by default its Unix
    path in `folder`, which Wine names Z:\\…). process: a launcher that another one started, watched
    through an object with poll(), wait(timeout) and kill() instead of being started here; its log
    is the one it opened, which its starter's went aside for (log_suffix ".1" for the starter).
    env: variables added to the session's for this launcher.
    """

    def __init__(self, ctx, name, folder, args=(), program=None, process=None, env=None):
        self.ctx, self.name, self.folder = ctx, name, folder
        self.session = ctx.session
        self.geometry = None
        self.framed = False  # Wine drew the window's frame in its X window (see window())
        self.log_suffix = ""
        self.output = None
        if process is not None:
            self.process = process
            return
        log = self.session.log_path()
        for old in (log, log + ".1") if log else ():
            if os.path.exists(old):
                os.remove(old)
        self.output = open(os.path.join(ctx.work, "logs", name + ".out"), "wb")
        # Off every window: a window that opens under the pointer would start hovered.
        self.session.xdotool("mousemove", 0, 0)
        self.process = self.session.start([program or os.path.join(folder, "VRN_Launcher.exe")] + list(args),
                                          env=env, stdout=self.output, stderr=subprocess.STDOUT)

    def log(self):
        path = self.session.log_path()
        try:
            path += self.log_suffix
            with open(path, "rb") as f:
                return f.read().decode("utf-8", errors="replace").replace("\r\n", "\n")
        except (OSError, TypeError):
            return ""

    def statuses(self):
        return re.findall(r"^\S+ \[stare\] (.*)$", self.log(), re.M)

    def wait_log(self, pattern):
        """The first match of pattern in the log, waiting for it; None when it never came."""
        return wait_for(lambda: re.search(pattern, self.log(), re.M), give_up=self.gone)

    def gone(self):
        return self.process.poll() is not None

    def window(self):
        """(x, y, width, height) of the client area on the root window, or None while no window of
        the launcher is shown (see find_window)."""
        found = find_window(self.session.env, self.ctx.scale)
        if not found:
            return None
        geometry, framed = found
        if framed and not self.framed:
            self.framed = True
            print(f"        {self.name}: Wine drew the window's frame itself; the client area is the "
                  f"{geometry[2]} × {geometry[3]} inside it", flush=True)
        return geometry

    def shot(self):
        # A window not shown just now (minimised) keeps the place it had.
        self.geometry = (self.window() or self.geometry) if self.geometry else wait_for(self.window)
        if not self.geometry:
            raise RuntimeError(f"{self.name}: the launcher's window never showed")
        return take_screenshot(self.session.env, self.geometry, self.ctx.scale, self.name)

    def wait_shot(self, test):
        """The first screenshot for which test(shot) holds, or the last one taken by the deadline,
        with whether it held."""
        last = [None]

        def probe():
            if self.gone():
                return False
            last[0] = self.shot()
            return test(last[0])
        held = wait_for(probe, give_up=self.gone)
        if last[0] is None:
            raise RuntimeError(f"{self.name}: the launcher ended (exit code {self.process.poll()}) before a screenshot")
        return held, last[0]

    def point(self, lx, ly):
        x, y, _, _ = self.geometry or wait_for(self.window)
        return x + int(round(lx * self.ctx.scale)), y + int(round(ly * self.ctx.scale))

    def move(self, lx, ly):
        self.session.xdotool("mousemove", *self.point(lx, ly))

    def move_to(self, button):
        x, y, w, h = BUTTONS[button]
        self.move(x + w / 2, y + h / 2)

    def key(self, name):
        # Without a window manager the keyboard goes where the pointer is.
        self.move(*REST)
        self.session.xdotool("key", name)

    def ended(self, deadline=WAIT):
        try:
            return self.process.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            return None

    def finish(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.output:
            self.output.close()
        log = self.log()
        if log:
            with open(os.path.join(self.ctx.work, "logs", self.name + ".log"), "w") as f:
                f.write(log)

    def save(self, shot, name):
        path = os.path.join(self.ctx.work, "shots", name + ".png")
        shot.save(path)
        return path


# ---- the checks the scenarios share ------------------------------------------------------------
def check_window(ctx, launch, where):
    want = (round(800 * ctx.scale), round(500 * ctx.scale))
    seen = (launch.geometry[2], launch.geometry[3]) if launch.geometry else None
    ctx.report.check(f"{where}: client area {want[0]} × {want[1]}", seen == want, seen, want)


def check_buttons(ctx, shot, where, looks):
    """looks: button -> "normal", "hovered", "pressed" (enabled; fill and outline exact) or
    "disabled" (outline exact, fill none of the enabled looks)."""
    for button, look in looks.items():
        family = "play" if button in MAIN_BUTTONS else "small"
        fill = fill_of(shot, button)
        if look == "disabled":
            ctx.report.check(f"{where}: {button} disabled, no enabled fill", fill not in
                             [split(c) for c in FILLS[family].values()], hexc(fill))
        else:
            want = split(FILLS[family][look])
            ctx.report.check(f"{where}: {button} fill {look}", fill == want, hexc(fill), hexc(want))
        want_line = OUTLINE[look != "disabled"]
        edges = outline_of(shot, button)
        ctx.report.check(f"{where}: {button} outline {'enabled' if look != 'disabled' else 'disabled'}",
                         all(e == split(want_line) for e in edges), " ".join(map(hexc, edges)), hexc(want_line))


def check_bar(ctx, shot, where, filled_to):
    """The bar: its outline; the gradient's top and bottom rows where it is filled (up to logical
    x `filled_to`, 0 for none) and the track beyond."""
    x, y, w, h = BAR
    edges = (shot.at(x + w / 2, y), shot.at(x, y + h / 2))
    ctx.report.check(f"{where}: bar outline", all(e == split(BAR_OUTLINE) for e in edges),
                     " ".join(map(hexc, edges)), hexc(BAR_OUTLINE))
    if filled_to > 0:
        # The gradient's first and last rows are those next to the outline, whose width in pixels
        # the drawing library rounds at each scale; its colours run from the bar's top edge to
        # its bottom edge.
        top, height = shot.p(y), shot.p(y + h) - shot.p(y)
        px = shot.p(x + 6)
        inside = [row for row in range(top, top + height + 1) if shot.physical(px, row) != split(BAR_OUTLINE)]
        ctx.report.check(f"{where}: bar filled between its outline's edges", len(inside) >= height - 3,
                         f"{len(inside)} rows", f"at least {height - 3}")
        for row, name in ((inside[0], "top"), (inside[-1], "bottom")) if inside else ():
            t = (row - top) / height
            want = tuple(round(a + (b - a) * t) for a, b in zip(split(GRADIENT[0]), split(GRADIENT[1])))
            seen = shot.physical(px, row)
            ctx.report.check(f"{where}: bar gradient, {name} row", all(abs(s - c) <= 3 for s, c in zip(seen, want)),
                             hexc(seen), f"{hexc(want)} ±3 (from {hexc(GRADIENT[0])} to {hexc(GRADIENT[1])})")
    for lx in ([x + 4] if filled_to == 0 else []) + ([x + w - 4] if filled_to < w else []):
        seen = shot.at(lx, y + h / 2)
        ctx.report.check(f"{where}: bar track at x {lx}", seen == split(TRACK), hexc(seen), hexc(TRACK))


def check_logo(ctx, shot, where):
    for lx, ly in LOGO_POINTS:
        r, g, b = shot.at(lx, ly)
        gold = r >= 0xB0 and g >= 0x70 and b <= 0x80 and r > g > b
        ctx.report.check(f"{where}: logo letter at ({lx},{ly}) is gold", gold, hexc((r, g, b)),
                         "red ≥ B0 > green ≥ 70 > blue, blue ≤ 80")


def check_picture(ctx, shot, where):
    """The scene (a picture, not a flat colour) and the logo show through the interface above the
    panel."""
    # One row between the logo and the panel, where the darkening gradient is the same all along:
    # only the scene can vary there.
    row = {shot.at(x, SCENE_ROW) for x in range(20, 781, 20)}
    ctx.report.check(f"{where}: scene under the logo is a picture, not one colour", len(row) >= 10,
                     f"{len(row)} colours in 39 points of row {SCENE_ROW}", "at least 10")
    check_logo(ctx, shot, where)


def check_status_text(ctx, shot, where):
    found = ink(shot, STATUS_BOX, 0xC0)
    ctx.report.check(f"{where}: status line drawn", len(found) >= 30, f"{len(found)} text pixels", "at least 30")


def check_exit(ctx, launch, where, want):
    code = launch.ended()
    ctx.report.check(f"{where}: the launcher ends with {want}", code == want,
                     "still running" if code is None else f"exit code {code}", want)


def clean_work(work):
    """Empties a work folder for a new run, but for the Wine prefix (slow to make, kept from run to
    run); servers that a killed run left behind are stopped first, while their pid files are still
    there. Leaves an empty logs/ folder."""
    os.makedirs(work, exist_ok=True)
    for script, folder in (("nginx.sh", "nginx"), ("fault-server.sh", "test-server")):
        if os.path.isdir(os.path.join(work, folder)):
            subprocess.run(["bash", os.path.join(TOOLS, "servers", script), "stop", os.path.join(work, folder)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for entry in os.listdir(work):
        if entry != "wine":
            path = os.path.join(work, entry)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    os.makedirs(os.path.join(work, "logs"))


def start_servers(ctx, work, root):
    """Starts the fault-injecting test server and nginx on loopback, both serving `root`, with
    their folders in `work`; sets ctx.test_server_port, ctx.refusing_port and ctx.nginx, and adds
    their stops to ctx.stops."""
    subprocess.run(["bash", os.path.join(TOOLS, "servers", "fault-server.sh"), "start", os.path.join(work, "test-server")],
                   check=True, stdout=subprocess.DEVNULL)
    ctx.stops.append(lambda: subprocess.run(["bash", os.path.join(TOOLS, "servers", "fault-server.sh"), "stop",
                                             os.path.join(work, "test-server")], stdout=subprocess.DEVNULL))
    with open(os.path.join(work, "test-server", "port")) as f:
        ctx.test_server_port = int(f.read())
    with open(os.path.join(work, "test-server", "refusing-port")) as f:
        ctx.refusing_port = int(f.read())
    ctx.nginx = e2e.Nginx(os.path.join(work, "nginx"), root)
    ctx.stops.append(ctx.nginx.stop)


def serve_small_game(ctx, publish_tool, launchers):
    """One small game, published once for each of `launchers` ({name: launcher exe}) into a folder
    of that name, all served by nginx from ctx.work (ctx.nginx; its stop joins ctx.stops). A
    manifest holds its launcher's hash: only that launcher finds its publication up to date, any
    other would update itself to it."""
    game_dir = os.path.join(ctx.work, "games", "small")
    e2e.write_game(game_dir, {"Data/pak0.pak": e2e.noise(1, 300000), "Data/notes.txt": e2e.text(2, 20000)})
    root = os.path.join(ctx.work, "publications")
    publisher = e2e.Publisher(publish_tool)
    for name, launcher in launchers.items():
        publisher.publish(game_dir, launcher, os.path.join(root, name), "1.0.0", 1)
    ctx.nginx = e2e.Nginx(os.path.join(ctx.work, "nginx"), root)
    ctx.stops.append(ctx.nginx.stop)


def install_game(ctx, launcher, url, folder):
    """Makes `folder` a launcher folder: `launcher` as VRN_Launcher.exe, and the game of `url`
    installed beside it by an unattended run (whose log is WORK/logs/install-NAME.log)."""
    os.makedirs(os.path.join(folder, "Joc"))
    shutil.copy2(launcher, os.path.join(folder, "VRN_Launcher.exe"))
    install = Launch(ctx, "install-" + os.path.basename(folder), folder, ["--auto", "--sursa", url])
    code = install.ended()
    install.finish()
    if code != 0:
        raise RuntimeError(f"installing the game of {url} in {folder} ended with {code}")


def run_scenarios(ctx, title, headline, names, scenarios, prepare, leftovers, keep, closing=""):
    """Prepares, runs the named scenarios in order (one that stops with an error is a failed check,
    and the others still run), stops whatever was started (ctx.stops, newest first), removes the
    work folder's `leftovers` (paths inside ctx.work) unless `keep`, and prints the verdict.
    Returns the exit code: 0 when every check held."""
    # A stop from outside (ctest's time-out, Ctrl-C) still ends every process started here.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = time.monotonic()
    print(f"{title}: {headline}, scenarios {' '.join(names)}, work {ctx.work}", flush=True)
    try:
        prepare()
        for name in names:
            print(f"-- {name}", flush=True)
            begun = time.monotonic()
            try:
                scenarios[name](ctx)
            except (RuntimeError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
                ctx.report.check(f"{name}: ran to its end", False, str(e))
            ctx.report.info(f"{name}: {time.monotonic() - begun:.0f} s")
    finally:
        for stop in reversed(ctx.stops):
            stop()
    if not keep:
        for entry in leftovers:
            shutil.rmtree(os.path.join(ctx.work, entry), ignore_errors=True)
    elapsed = time.monotonic() - started
    if ctx.report.failed:
        print(f"{title}: FAILED {len(ctx.report.failed)} checks ({elapsed:.0f} s): " + "; ".join(ctx.report.failed))
        return 1
    print(f"{title}: every check held ({elapsed:.0f} s); screenshots in {ctx.work}/shots{closing}")
    return 0


def player_arguments(doc, scenarios, keep_help, extra=lambda parser: None):
    """The options every player script takes (the launcher, the publishing tool, the work folder,
    --keep, --only from `scenarios`), plus the script's own ones that `extra` adds; parsed."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish-tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--keep", action="store_true", help=keep_help)
    parser.add_argument("--only", nargs="+", choices=list(scenarios), metavar="NAME")
    extra(parser)
    args = parser.parse_args()
    e2e.use_publish_tool(args.publish_tool)
    return args


def require_tools(title, tools=("xdotool", "xwd", "xwininfo")):
    """Ends the script with a clear word when a program it drives is not installed."""
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"{title}: {tool} is missing (tools/dev/install-deps.sh installs it)")
