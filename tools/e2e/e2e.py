"""The end-to-end harness: one way to publish versions of a game, start and stop the servers, run
the built launcher (natively or under Wine), check a game folder against a publication and count
what the servers sent. The demo, the network faults, the random kills, the load run, the power
cut, the upload test, the benches and the player tests all go through it. What the launcher
itself knows (the player's texts, its log's place, its own names in a game folder) comes from the
build's vrn-publish (LauncherFacts), never from a copy here.

A game (games.py makes them all) is a dict {relative path with '/': bytes}, or a folder on disk. A launcher folder holds the
launcher and Joc/ (the game folder) beside it; a native launcher's per-user folders (log, lock)
go to a state folder of the run's own (launcher_env), so that runs never share anything.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from dataclasses import dataclass

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(TOOLS)
KEY = os.path.join(ROOT, "keys", "development-only", "dev-key-1.pem")
PUBLIC_KEY = os.path.join(ROOT, "keys", "development-only", "dev-key-1.pub.pem")


def wait_for(condition, timeout, interval=0.05, give_up=lambda: False):
    """Calls condition() until it returns something true, `timeout` seconds pass or give_up()
    holds (condition is still asked once after that); returns its last result. Sleeps `interval`
    between calls, so that waiting costs no processor."""
    deadline = time.monotonic() + timeout
    while True:
        stop = give_up()
        result = condition()
        if result or stop or time.monotonic() >= deadline:
            return result
        time.sleep(interval)


class Checks:
    """The named checks of a test script: each prints "ok" or "FAIL" with its text as it is made;
    summary() prints the count of failures and gives the script's exit code."""

    def __init__(self, script):
        self.script = script
        self.failed = []

    def __call__(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failed.append(what)
        return condition

    def summary(self):
        if self.failed:
            print(f"{self.script}: {len(self.failed)} checks failed")
            return 1
        print(f"{self.script}: all checks ok")
        return 0


def add_build_arguments(parser):
    """A bench's --build (the Linux release build, default build/linux) and --windows-build (the
    Windows build measured under Wine when it holds VRN_Launcher.exe; default
    VRN_BENCH_WINDOWS_BUILD or build/windows)."""
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    parser.add_argument("--windows-build", default=os.environ.get("VRN_BENCH_WINDOWS_BUILD")
                        or os.path.join(ROOT, "build", "windows"))


def run_in_scratch(title, needed, body):
    """For a bench: checks that the `needed` paths exist, then returns body(folder, stops) run in
    a temporary folder that goes afterwards. `stops` is a list the body adds clean-ups to (servers,
    Wine sessions); they run newest first whatever happens. A RuntimeError or a failed command
    ends the body with its message and 1."""
    for path in needed:
        if not os.path.exists(path):
            sys.exit(f"{title}: {path} is missing (build the targets VRN_Launcher and vrn-publish)")
    with tempfile.TemporaryDirectory(prefix="vrn-" + title.replace(" ", "-") + "-") as folder:
        stops = []
        try:
            return body(folder, stops)
        except (RuntimeError, subprocess.CalledProcessError) as e:
            print(f"{title}: {e}")
            return 1
        finally:
            for stop in reversed(stops):
                stop()


# ---- Games ---------------------------------------------------------------------------------------

# The games live in games.py; the names here are the harness's own way to them.
from games import GAME_EXE, add_sparse_files, noise, patch_bench_pair, text, update_pair, write_game  # noqa: E402,F401


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def tree(folder):
    """{relative path: sha256} of every file under folder (folders only as their files)."""
    out = {}
    for dirpath, _, files in os.walk(folder):
        for name in files:
            full = os.path.join(dirpath, name)
            out[os.path.relpath(full, folder).replace(os.sep, "/")] = sha256_file(full)
    return out


def game_tree(game):
    """{path: sha256} of a game given as a dict, or of a game folder on disk."""
    if isinstance(game, str):
        return tree(game)
    return {path: hashlib.sha256(data).hexdigest() for path, data in game.items()}


# ---- Publications --------------------------------------------------------------------------------

class LauncherFacts:
    """What the launcher itself says about its texts and files, as the build's vrn-publish prints
    them, so that no script spells them out: the player's texts by the names of their ids
    (launcher-texts), the log's place in the per-user folder (log-path) and the launcher's own
    names in a game folder (own-names)."""

    def __init__(self, tool):
        def lines(command):
            return subprocess.run([tool, command], check=True, capture_output=True, text=True,
                                  encoding="utf-8").stdout.splitlines()
        unescape = {"\\\\": "\\", "\\t": "\t", "\\n": "\n"}
        self.texts = {}
        for line in lines("launcher-texts"):
            name, text = line.split("\t", 1)
            self.texts[name] = re.sub(r"\\[\\tn]", lambda m: unescape[m.group(0)], text)
        self.log_in_state = os.path.join(*lines("log-path")[0].split("/"))
        self.own_names = OwnNames([line.split(" ", 1) for line in lines("own-names")])


# A format text's printf conversions, as the launcher's texts use them.
CONVERSION = re.compile(r"%(?:d|hs|ls|llu|lu)")
_facts = {}
_publish_tool = None


def use_publish_tool(tool):
    """Names the build's vrn-publish that the launcher's facts come from when a call names no tool
    (player_text, log_in_state, a launcher's log): every script that runs the launcher does so
    once, as soon as it has its arguments, so that no call depends on what was made before it."""
    global _publish_tool
    _publish_tool = os.path.abspath(tool)


def facts(tool=None):
    """The LauncherFacts of vrn-publish at `tool`, or of the one named by use_publish_tool; read
    once per tool."""
    tool = tool or _publish_tool
    if tool is None:
        raise RuntimeError("the launcher's facts come from the build's vrn-publish: call "
                           "e2e.use_publish_tool(PATH) first, or name the tool")
    tool = os.path.abspath(tool)
    if tool not in _facts:
        _facts[tool] = LauncherFacts(tool)
    return _facts[tool]


def player_text(name, *values, tool=None):
    """The player's text of the id `name` (from the build's vrn-publish, or the one at `tool`); a
    format text with its conversions replaced by `values` in order (as str(value): a number, a
    version, a path)."""
    template = facts(tool).texts[name]
    found = CONVERSION.findall(template)
    if len(found) != len(values):
        raise ValueError(f"{name} takes {len(found)} values, not {len(values)}: {template!r}")
    parts = CONVERSION.split(template)
    return "".join(part + (str(values[i]) if i < len(values) else "") for i, part in enumerate(parts))


def player_text_pattern(name, tool=None):
    """A regular expression that matches the text of `name` with any values in its conversions
    (each a group: digits for a number, anything for a string)."""
    template = facts(tool).texts[name]
    parts = CONVERSION.split(template)
    groups = [r"(\d+)" if c in ("%d", "%llu", "%lu") else r"(.*?)" for c in CONVERSION.findall(template)]
    return "".join(re.escape(part) + (groups[i] if i < len(groups) else "") for i, part in enumerate(parts))


def log_in_state():
    """Where the launcher keeps its log inside its per-user folder (the state folder of a native
    launcher, Local AppData under Wine)."""
    return facts().log_in_state


class Publisher:
    """vrn-publish with a signing key (the development key unless told otherwise)."""

    def __init__(self, tool, key=KEY):
        self.tool = os.path.abspath(tool)
        self.key = key

    def publish(self, game_folder, launcher, out, version, sequence=None, level=3, announcement=None):
        """Publishes the game folder into `out`; returns the tool's line ("published ...")."""
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        command = [self.tool, "publish", "--game", game_folder, "--launcher", launcher, "--version", version,
                   "--key", self.key, "--out", out, "--level", str(level)]
        if sequence is not None:
            command += ["--sequence", str(sequence)]
        if announcement is not None:
            command += ["--announcement", announcement]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"publishing {version} into {out} failed:\n{done.stdout}{done.stderr}")
        return done.stdout.strip()

    def verify(self, out, public_key=PUBLIC_KEY):
        """Checks a publication with the tool; returns its line, raises when it does not hold."""
        done = subprocess.run([self.tool, "verify", out, "--pub", public_key], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"the publication in {out} does not verify:\n{done.stdout}{done.stderr}")
        return done.stdout.strip()

    def own_names(self):
        """The names the launcher keeps for itself at the top of a game folder, as the engine
        spells them (OwnNames)."""
        return facts(self.tool).own_names


class OwnNames:
    """The launcher's own names in a game folder by role: installed (the installed manifest),
    signature, journal, downloads (the download folder, ending in '/'), state (the others)."""

    def __init__(self, pairs):
        self.all = tuple(name for _, name in pairs)
        roles = dict(pairs)
        self.installed, self.signature = roles["installed"], roles["signature"]
        self.journal, self.downloads = roles["journal"], roles["downloads"].rstrip("/")


def publish_update_pair(publisher, launcher, work, scale):
    """Writes update_pair(scale) to work/games/{A,B} and publishes them, signed as sequences 1 and
    2, to work/server/{A,B}: B into a copy of A's folder, as a publisher publishes the next
    version, so that it offers patches from A. Returns game B and B's manifest bytes."""
    game_a, game_b = update_pair(scale)
    for name, game, sequence in (("A", game_a, 1), ("B", game_b, 2)):
        write_game(os.path.join(work, "games", name), game)
        out = os.path.join(work, "server", name)
        if name == "B":
            shutil.rmtree(out, ignore_errors=True)
            shutil.copytree(os.path.join(work, "server", "A"), out)
        publisher.publish(os.path.join(work, "games", name), launcher, out, f"{sequence}.0.0", sequence)
    with open(os.path.join(work, "server", "B", "manifest.txt"), "rb") as f:
        return game_b, f.read()


@dataclass
class Entry:
    """A file line of a manifest: fisier PATH SHA256 SIZE ZST_SHA256 ZST_SIZE."""
    path: str
    sha256: str
    size: int
    zst: str
    zst_size: int


def manifest_files(manifest):
    """The file lines of a manifest file, in its order."""
    with open(manifest, encoding="utf-8") as f:
        fields = [line.rstrip("\n").split(" ") for line in f]
    return [Entry(f[1], f[2], int(f[3]), f[4], int(f[5])) for f in fields if f[0] == "fisier" and len(f) == 6]


def manifest_patches(manifest):
    """The patch lines of a manifest file: (old sha256, new sha256, patch zst hash, its size)."""
    with open(manifest, encoding="utf-8") as f:
        fields = [line.rstrip("\n").split(" ") for line in f]
    return [(f[1], f[2], f[3], int(f[4])) for f in fields if f[0] == "petic" and len(f) == 5]


def downloads_needed(new_manifest, old_manifest=None, with_patches=True):
    """What an update from the old publication to the new one downloads, for a game folder that
    holds the old one exactly: {zst hash: entry} for every distinct content of the new manifest at
    a path that had another content (or none) in the old one. A content comes as the smallest
    patch from an old content it replaces, when that is smaller than its .zst (as the launcher
    chooses, unless with_patches is False); its entry then names the patch's hash and size."""
    old = {e.path.lower(): e.sha256 for e in manifest_files(old_manifest)} if old_manifest else {}
    patches = manifest_patches(new_manifest) if with_patches else []
    new_files = manifest_files(new_manifest)
    needed, seen = {}, set()
    for e in new_files:
        if old.get(e.path.lower()) == e.sha256 or e.sha256 in seen:
            continue
        seen.add(e.sha256)
        olds = {old.get(h.path.lower()) for h in new_files if h.sha256 == e.sha256} - {None, e.sha256}
        fits = [p for p in patches if p[1] == e.sha256 and p[0] in olds and p[3] < e.zst_size]
        if fits:
            _, _, zst, size = min(fits, key=lambda p: p[3])
            needed[zst] = Entry(e.path, e.sha256, e.size, zst, size)
        else:
            needed[e.zst] = e
    return needed


# ---- Checking a game folder ----------------------------------------------------------------------

def differences(game_dir, game, own, installed=None, signature=None, user_files=None, downloads_may_stay=False):
    """What keeps game_dir from holding exactly `game` (a dict of bytes, a folder, or a tree of
    {path: sha256}) plus `user_files` ({path: sha256}): a list of texts, empty when it is exact.
    The launcher's own names (`own`, OwnNames) are not game files. With `installed` (manifest
    bytes) the installed record must be that manifest, and with `signature` its signature. A
    journal is never allowed; the download folder only with downloads_may_stay (a failed run keeps
    what it fetched). Folders are not compared: a folder that an update emptied may stay."""
    want = dict(game) if isinstance(game, dict) and all(isinstance(v, str) for v in game.values()) else game_tree(game)
    want.update(user_files or {})
    # Only the own names themselves are left out: a copy beside one (name.tmp) is a stray file.
    have = {path: digest for path, digest in tree(game_dir).items()
            if path not in own.all and not path.startswith(own.downloads + "/")}
    problems = []
    for path in sorted(set(want) | set(have)):
        if want.get(path) != have.get(path):
            what = "missing" if path not in have else "extra" if path not in want else "different"
            problems.append(f"{path}: {what}")
    if installed is not None and not _same_bytes(os.path.join(game_dir, own.installed), installed):
        problems.append(f"{own.installed} is not the publication's manifest")
    if signature is not None and not _same_bytes(os.path.join(game_dir, own.signature), signature):
        problems.append(f"{own.signature} is not the publication's signature")
    if os.path.lexists(os.path.join(game_dir, own.journal)):
        problems.append("journal left")
    if not downloads_may_stay and os.path.lexists(os.path.join(game_dir, own.downloads)):
        problems.append("download folder left")
    return problems


def _same_bytes(path, data):
    try:
        with open(path, "rb") as f:
            return f.read() == data
    except OSError:
        return False


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# ---- Servers -------------------------------------------------------------------------------------

@dataclass
class Request:
    path: str      # as requested, without the query
    status: int
    sent: int      # body bytes
    method: str = "GET"


class Traffic:
    """What a server answered: its requests, with sums."""

    def __init__(self, requests):
        self.requests = requests

    def count(self, status_class=None):
        return sum(1 for r in self.requests if status_class is None or r.status // 100 == status_class)

    def bytes(self, path_part=""):
        return sum(r.sent for r in self.requests if path_part in r.path)

    def sent_for(self, path, statuses=(200, 206)):
        return sum(r.sent for r in self.requests if r.path == path and r.status in statuses)

    def answered(self, path, status):
        """How many requests of path were answered with status (0 in the fault proxy's log: dropped
        or never answered)."""
        return sum(1 for r in self.requests if r.path == path and r.status == status)


class Nginx:
    """nginx on 127.0.0.1 serving a folder (tools/servers/nginx.sh; one worker, so that its access log
    is written in the order requests end); with `dav`, the folder also takes WebDAV uploads."""

    MARK = "/.e2e-mark/"

    def __init__(self, state, root, dav=False):
        self.state = os.path.abspath(state)
        self.log = os.path.join(self.state, "access.log")
        self._marks = 0
        subprocess.run(["bash", os.path.join(TOOLS, "servers", "nginx.sh"), "start", self.state, os.path.abspath(root),
                        *(["--dav"] if dav else [])], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.state, "port")) as f:
            self.port = int(f.read())
        self.url = f"http://127.0.0.1:{self.port}/"

    def mark(self):
        """A point in the access log after every request answered so far. nginx logs a request once
        its answer is sent, which its client may see end a moment earlier; its one worker ends
        requests in turn, so a request of our own logged means every earlier one is too."""
        self._marks += 1
        tag = f"{self.MARK}{os.getpid()}-{self._marks}"
        try:
            urllib.request.urlopen(self.url.rstrip("/") + tag, timeout=30).read()
        except urllib.error.HTTPError:
            pass  # a 404, which is logged all the same
        needle = (" " + tag + " ").encode()
        found = wait_for(lambda: self._offset_after(needle), 30, 0.01)
        if not found:
            raise RuntimeError(f"nginx did not log {tag} within 30 s")
        return found

    def _offset_after(self, needle):
        try:
            with open(self.log, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return None
        at = data.rfind(needle)
        return None if at < 0 else data.index(b"\n", at) + 1

    def traffic(self, since=0, until=None):
        """The requests logged between two marks (until: the end of the log), without the marks.
        nginx's combined format: addr - user [time] "GET /path HTTP/1.1" status bytes "ref" "agent"."""
        with open(self.log, "rb") as f:
            f.seek(since)
            data = f.read() if until is None else f.read(until - since)
        requests = []
        for line in data.splitlines():
            fields = line.split(b'"')
            if len(fields) < 3:
                continue
            request, answer = fields[1].split(), fields[2].split()
            if len(request) < 2 or len(answer) < 2:
                continue
            path = request[1].decode(errors="replace").split("?")[0]
            if path.startswith(self.MARK):
                continue
            requests.append(Request(path, int(answer[0]), int(answer[1]) if answer[1].isdigit() else 0,
                                    request[0].decode(errors="replace")))
        return Traffic(requests)

    def stop(self):
        subprocess.run(["bash", os.path.join(TOOLS, "servers", "nginx.sh"), "stop", self.state],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class FaultProxy:
    """tools/servers/fault-server.py as a fault-injecting proxy in front of another server (see its header
    for the faults a URL's scenario segment chooses). Lives as long as this object is not stopped."""

    def __init__(self, state, upstream):
        self.state = os.path.abspath(state)
        self.log_dir = os.path.join(self.state, "log")
        os.makedirs(self.log_dir, exist_ok=True)
        for name in ("port", "refusing-port"):
            if os.path.exists(os.path.join(self.state, name)):
                os.remove(os.path.join(self.state, name))
        with open(os.path.join(self.state, "out"), "wb") as out:
            self.process = subprocess.Popen(
                ["python3", os.path.join(TOOLS, "servers", "fault-server.py"), "--upstream", upstream, "--log", self.log_dir,
                 "--state", self.state], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True)
        ready = wait_for(lambda: self.process.poll() is not None or os.path.exists(os.path.join(self.state, "port")), 30)
        if self.process.poll() is not None or not ready:
            self.stop()
            raise RuntimeError("the fault proxy did not start:\n" + open(os.path.join(self.state, "out")).read())
        self.port = int(read_bytes(os.path.join(self.state, "port")))
        self.refusing_port = int(read_bytes(os.path.join(self.state, "refusing-port")))
        self.url = f"http://127.0.0.1:{self.port}/"
        self.refusing_url = f"http://127.0.0.1:{self.refusing_port}/"

    def traffic(self, scenario, timeout=30):
        """The requests of one scenario name once none of them is being answered. Lines:
        GET <path> range=<N|-> cache=<...> status=<code> sent=<bytes>."""
        def settled():
            try:
                return read_bytes(os.path.join(self.log_dir, scenario + ".inflight")).strip() in (b"", b"0")
            except FileNotFoundError:
                return True
        wait_for(settled, timeout)
        requests = []
        try:
            with open(os.path.join(self.log_dir, scenario + ".log"), encoding="utf-8") as f:
                for line in f:
                    fields = dict(field.split("=", 1) for field in line.split()[2:] if "=" in field)
                    requests.append(Request(line.split()[1], int(fields.get("status", 0)), int(fields.get("sent", 0))))
        except FileNotFoundError:
            pass
        return Traffic(requests)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# ---- Launchers -----------------------------------------------------------------------------------

def launcher_env(state, base=None):
    """The environment of a headless launcher whose per-user folders are all in `state`. Every
    inherited XDG_* variable goes, so that no folder of the caller's session (a cache, a data or
    config search path) reaches the run, and so does an inherited LD_PRELOAD, which would load a
    library of the caller's into the launcher; a caller that wants one preloaded (the power-cut
    recorder) adds it afterwards."""
    env = {name: value for name, value in (base or os.environ).items()
           if not name.startswith("XDG_") and name != "LD_PRELOAD"}
    for name in ("XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
        env[name] = state
    os.makedirs(state, exist_ok=True)
    return env


def copy_wine_prefix(from_dir, to_dir):
    """A private copy of a Wine session folder's prefix (from_dir/prefix into to_dir/prefix), so
    that the launcher's log and install record in its Local AppData never meet those of programs
    running in the other one. The large and read-only drive_c/windows is hard-linked (copied where
    links cannot be made); the registry and the users' folders are copied."""
    source, target = os.path.join(from_dir, "prefix"), os.path.join(to_dir, "prefix")
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(os.path.join(target, "drive_c"))
    for name in os.listdir(source):
        a, b = os.path.join(source, name), os.path.join(target, name)
        if name == "drive_c":
            continue
        if os.path.isdir(a) and not os.path.islink(a):
            shutil.copytree(a, b, symlinks=True)
        else:
            shutil.copy2(a, b, follow_symlinks=False)
    for name in os.listdir(os.path.join(source, "drive_c")):
        a, b = os.path.join(source, "drive_c", name), os.path.join(target, "drive_c", name)
        if name == "windows" and subprocess.run(["cp", "-al", a, b], stderr=subprocess.DEVNULL).returncode == 0:
            continue
        shutil.rmtree(b, ignore_errors=True)
        shutil.copytree(a, b, symlinks=True)


def own_wine_session(windows_build, folder, fresh=False):
    """A Wine session of its own in `folder` (see WineSession): its prefix a copy of the Windows
    build's when that one is set up, which spares Wine's first start, else a new one."""
    shared = os.path.join(windows_build, "wine")
    if os.path.exists(os.path.join(shared, "prefix", ".vrn-ready")):
        copy_wine_prefix(shared, folder)
    return WineSession(folder, fresh=fresh)


class WineSession:
    """A Wine prefix with its Xvfb display and wineserver (tools/dev/wine-session.sh) in wine_dir. One
    that already runs there is used and left running, unless `fresh`: then whatever a killed run
    left there is stopped first, and the session started here is stopped by stop(). base_env: the
    environment to start from (a HOME of the caller's own, for instance)."""

    def __init__(self, wine_dir, fresh=False, base_env=None):
        self.dir = os.path.abspath(wine_dir)
        base = dict(base_env or os.environ)
        script = os.path.join(TOOLS, "dev", "wine-session.sh")
        if fresh:
            subprocess.run(["bash", script, "stop", self.dir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=base)
        self.started = fresh or not self._running()
        if self.started:
            subprocess.run(["bash", script, "start", self.dir], check=True, stdout=subprocess.DEVNULL, env=base)
        out = subprocess.run(["bash", "-c", 'source "$1" "$2" && env -0', "-", os.path.join(TOOLS, "dev", "wine-env.sh"),
                              self.dir], check=True, capture_output=True, env=base).stdout
        self.env = dict(item.split("=", 1) for item in out.decode().split("\0") if "=" in item)
        self.display = read_bytes(os.path.join(self.dir, "display")).decode().strip()
        self.env["DISPLAY"] = self.display

    def _running(self):
        try:
            os.kill(int(read_bytes(os.path.join(self.dir, "xvfb.pid"))), 0)
            return os.path.exists(os.path.join(self.dir, "display"))
        except (OSError, ValueError):
            return False

    def log_file(self):
        """The launcher's log in the prefix's Local AppData (one for every launcher of the prefix),
        or None while there is none."""
        users = os.path.join(self.env["WINEPREFIX"], "drive_c", "users")
        for user in sorted(os.listdir(users)) if os.path.isdir(users) else ():
            path = os.path.join(users, user, "AppData", "Local", log_in_state())
            if os.path.exists(path):
                return path
        return None

    def stop(self, always=False):
        """Stops the session if it was started here, or with `always` in any case."""
        if self.started or always:
            subprocess.run(["bash", os.path.join(TOOLS, "dev", "wine-session.sh"), "stop", self.dir],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class PrivateMemoryPeak:
    """Samples a running process's private resident memory (Linux's RssAnon, with its children's)
    every 5 ms until stop(). A read-only view of a file is shared, not private, so it is not
    counted, while the pages a decoder or a buffer holds are. The process may be a Windows build
    under Wine: Wine's own PeakPagefileUsage is the present figure, not a peak (measured here), so
    only a sample from outside shows the peak. A peak shorter than the interval can be missed;
    the launcher's buffers live for a whole file or segment."""

    def __init__(self, process):
        self.pid = process.pid
        self.bytes = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _tree(self, pid):
        pids = [pid]
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    for child in f.read().split():
                        pids += self._tree(int(child))
        except OSError:
            pass
        return pids

    def _sample(self):
        while not self.stopping.is_set():
            total = 0
            for pid in self._tree(self.pid):
                try:
                    with open(f"/proc/{pid}/status") as f:
                        for line in f:
                            if line.startswith("RssAnon:"):
                                total += int(line.split()[1]) * 1024
                except (OSError, ValueError):
                    pass
            self.bytes = max(self.bytes, total)
            self.stopping.wait(0.005)

    def stop(self):
        self.stopping.set()
        self.thread.join()


class Launcher:
    """A built launcher: the headless Linux one, or VRN_Launcher.exe run under a WineSession."""

    def __init__(self, exe, wine=None):
        self.source = os.path.abspath(exe)
        self.name = os.path.basename(exe)
        self.wine = wine

    def place(self, folder):
        """Copies the launcher into folder/VRN/ (made when missing); returns the copy's path."""
        os.makedirs(os.path.join(folder, "VRN"), exist_ok=True)
        exe = os.path.join(folder, "VRN", self.name)
        shutil.copy2(self.source, exe)
        return exe

    def link_into(self, folder):
        """The launcher straight in folder (made when missing), as a hard link where the file
        system allows, else a copy: for scripts that place it many times. Returns its path."""
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, self.name)
        try:
            os.link(self.source, exe)
        except OSError:
            shutil.copy2(self.source, exe)
        return exe

    def command(self, exe, url, *args):
        line = [exe, *args, "--sursa", url]
        return [self.wine.env["WINELOADER"]] + line if self.wine else line

    def env(self, state):
        env = launcher_env(state)
        if self.wine:
            env.update(self.wine.env)
        return env

    def start(self, exe, url, state, *args, stderr=subprocess.DEVNULL):
        return subprocess.Popen(self.command(exe, url, *args), env=self.env(state), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=stderr)

    def run(self, exe, url, state, *args, timeout=300, stderr=subprocess.DEVNULL):
        """One unattended run (--auto); returns its exit code."""
        return subprocess.run(self.command(exe, url, "--auto", *args), env=self.env(state), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=stderr, timeout=timeout).returncode

    def run_for_result(self, exe, url, state, *args, env_extra=None, timeout=300):
        """One unattended run (--auto) from the launcher's folder, with env_extra added to its
        environment (a preloaded library, say); returns its exit code (None when it did not end
        within timeout and was killed) and the last line it wrote to stderr."""
        env = self.env(state)
        env.update(env_extra or {})
        try:
            done = subprocess.run(self.command(exe, url, "--auto", *args), env=env, cwd=os.path.dirname(exe),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, "timed out"
        lines = done.stderr.decode(errors="replace").strip().splitlines()
        return done.returncode, lines[-1] if lines else ""

    def log_file(self, state):
        return self.wine.log_file() if self.wine else os.path.join(state, log_in_state())

    def run_measured(self, exe, url, state, *args, timeout=3600):
        """One unattended run (--auto) while its private memory is sampled; returns its exit code
        and the largest private memory seen, in bytes (see PrivateMemoryPeak)."""
        process = self.start(exe, url, state, "--auto", *args)
        peak = PrivateMemoryPeak(process)
        try:
            code = process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            raise
        finally:
            peak.stop()
        return code, peak.bytes
