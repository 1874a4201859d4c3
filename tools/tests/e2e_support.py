"""What the end-to-end runs of the launcher share: test games, publications, nginx, launcher
folders, and the check that a game folder holds exactly a game.

A game is a dict {relative path with '/': bytes}. The launcher folder of a run holds the launcher
and Joc/ (the game folder) beside it; its per-user folders (log, lock, install record) go to a
state folder of the run's own, so that runs never share anything.
"""

import hashlib
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
KEY = os.path.join(ROOT, "keys", "development-only", "dev-key-1.pem")
# The launcher's own files in the game folder: they are not part of any game.
STATE_FILES = {"vrn_instalat.txt", "vrn_instalat.sig", "vrn_cache.txt"}
JOURNAL = "_aplicare.txt"
DOWNLOADS = "_descarcari"


def noise(seed, size):
    return hashlib.shake_256(b"noise %d" % seed).digest(size)


def text(seed, size):
    line = b"fisierul %d: date de test care se comprima bine, linia se repeta\n" % seed
    return (line * (size // len(line) + 1))[:size]


def update_pair(scale=1):
    """Two versions of a game (about 14 MB * scale each) whose update downloads several large
    files, decompresses them, moves new contents over old ones, copies a shared content, drops
    files and turns a file into a folder: every phase of a run takes some time."""
    mb = 1024 * 1024
    a, b = {}, {}
    for i in range(6):
        a[f"Data/pak{i}.pak"] = noise(100 + i, int(1.5 * mb * scale))
        a[f"Data/text{i}.txt"] = text(200 + i, int(0.5 * mb * scale))
    for i in range(40):
        a[f"Maps/harta{i:02}.map"] = text(300 + i, 4000 + 97 * i)
    a["Media/intro"] = noise(400, 200000)
    a["old/dropped.txt"] = text(401, 5000)
    b.update(a)
    for i in range(4):
        b[f"Data/pak{i}.pak"] = noise(500 + i, int(1.5 * mb * scale))  # changed
    for i in range(3):
        b[f"Data/text{i}.txt"] = text(600 + i, int(0.5 * mb * scale))
    b["Data/copy-of-pak0.pak"] = b["Data/pak0.pak"]  # one download, one copy
    b["Data/new.pak"] = noise(700, 2 * mb)
    for i in range(0, 40, 5):
        b[f"Maps/harta{i:02}.map"] = text(800 + i, 6000)
    del b["old/dropped.txt"], b["Media/intro"]
    b["Media/intro/film.bik"] = noise(900, 300000)  # the file Media/intro becomes a folder
    return a, b


def write_game(folder, game):
    shutil.rmtree(folder, ignore_errors=True)
    for path, data in game.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def publish(tool, game_folder, launcher, out, version, sequence):
    os.makedirs(os.path.dirname(out), exist_ok=True)
    subprocess.run([tool, "publish", "--game", game_folder, "--launcher", launcher, "--version", version,
                    "--key", KEY, "--out", out, "--sequence", str(sequence), "--level", "3"],
                   check=True, stdout=subprocess.DEVNULL)


def publish_update_pair(tool, launcher, work, scale):
    """Writes update_pair(scale) to work/games/{A,B} and publishes them, signed as sequences 1 and
    2, to work/server/{A,B}. Returns game B and B's manifest bytes."""
    game_a, game_b = update_pair(scale)
    for name, game, sequence in (("A", game_a, 1), ("B", game_b, 2)):
        write_game(os.path.join(work, "games", name), game)
        publish(tool, os.path.join(work, "games", name), launcher, os.path.join(work, "server", name),
                f"{sequence}.0.0", sequence)
    with open(os.path.join(work, "server", "B", "manifest.txt"), "rb") as f:
        return game_b, f.read()


class Nginx:
    """nginx on 127.0.0.1 serving a folder, through tools/nginx-test.sh."""

    def __init__(self, state, root):
        self.state = os.path.abspath(state)
        subprocess.run(["bash", os.path.join(ROOT, "tools", "nginx-test.sh"), "start", self.state,
                        os.path.abspath(root)], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.state, "port")) as f:
            self.url = f"http://127.0.0.1:{f.read().strip()}/"

    def bytes_served(self, path_part=b""):
        """Body bytes of every response so far whose request line holds path_part, from the access
        log (combined format)."""
        total = 0
        try:
            with open(os.path.join(self.state, "access.log"), "rb") as f:
                for line in f:
                    fields = line.split(b'"')
                    if len(fields) >= 3 and path_part in fields[1]:
                        parts = fields[2].split()
                        if len(parts) >= 2 and parts[1].isdigit():
                            total += int(parts[1])
        except FileNotFoundError:
            pass
        return total

    def stop(self):
        subprocess.run(["bash", os.path.join(ROOT, "tools", "nginx-test.sh"), "stop", self.state],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def launcher_env(state):
    """The environment of a headless launcher whose per-user folders are all in `state`."""
    env = dict(os.environ)
    for name in ("XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
        env[name] = state
    os.makedirs(state, exist_ok=True)
    return env


def tree(folder):
    """{relative path: sha256} of every file under folder (folders only as their files)."""
    out = {}
    for dirpath, _, files in os.walk(folder):
        for name in files:
            full = os.path.join(dirpath, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, folder).replace(os.sep, "/")] = hashlib.sha256(f.read()).hexdigest()
    return out


def game_tree(game):
    return {path: hashlib.sha256(data).hexdigest() for path, data in game.items()}


def differences(game_dir, game, manifest, user_files):
    """What keeps game_dir from holding exactly `game` plus the user's own files: a list of texts,
    empty when it is exact. The installed record must be the publication's manifest; no journal,
    no download folder."""
    want = dict(game_tree(game))
    want.update(user_files)
    have = tree(game_dir)
    problems = []
    installed = have.pop("vrn_instalat.txt", None)
    have.pop("vrn_instalat.sig", None)
    have.pop("vrn_cache.txt", None)
    if installed != hashlib.sha256(manifest).hexdigest():
        problems.append("vrn_instalat.txt is not the manifest")
    for path in sorted(set(want) | set(have)):
        if want.get(path) != have.get(path):
            what = "missing" if path not in have else "extra" if path not in want else "different"
            problems.append(f"{path}: {what}")
    if os.path.exists(os.path.join(game_dir, JOURNAL)):
        problems.append("journal left")
    if os.path.exists(os.path.join(game_dir, DOWNLOADS)):
        problems.append("download folder left")
    return problems
