#!/usr/bin/env python3
"""The games of the tests, the benches and the demo: every generated game comes from here, so that
the same arguments give the same bytes on every machine and every run.

A game is a dict {relative path with '/': bytes}, or (the demo's, which is large) a plan written
file by file. As a program:

  games.py counted DIR COUNT          a game folder of exactly COUNT files (counted_game)
  games.py versions DIR V             version 1, 2 or 3 of the patch game (versions_game)
  games.py shift DIR OLD_MB INSERT_MB DIR/old.pak and DIR/new.pak, the same after INSERT_MB MiB
                                      of other noise (shift_pair)
  games.py update-run DIR             the update-run tests' games g1 to g5 in DIR/g1 ... (update_run_games)
  games.py demo OUT [--version N] [--size-mb MB] [--seed S]
                                      the demo's game (see "The demo's game" below)

Only the standard library is used.
"""

import argparse
import hashlib
import os
import random
import shutil
import sys


def write_game(folder, game):
    """Writes a game given as a dict into folder, which holds nothing else afterwards."""
    shutil.rmtree(folder, ignore_errors=True)
    add_files(folder, game)


def add_files(folder, game):
    """Writes the files of a game given as a dict into folder, beside what it holds already."""
    for path, data in game.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def add_sparse_files(folder, sizes):
    """Writes files of zeros given as a dict {relative path: size} into folder, sparse: a
    gigabyte to hash costs nothing on disk."""
    for path, size in sizes.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.truncate(size)


def repeated(line, size):
    """`line` again and again, cut at size bytes: text that compresses well."""
    return (line * (size // len(line) + 1))[:size]


# ---- The end-to-end runs' games ------------------------------------------------------------------

def noise(seed, size):
    return hashlib.shake_256(b"noise %d" % seed).digest(size)


def text(seed, size):
    return repeated(b"fisierul %d: date de test care se comprima bine, linia se repeta\n" % seed, size)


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
    b["Data/new.pak"] = noise(700, 5 * mb)  # large enough to be decompressed while it arrives
    for i in range(0, 40, 5):
        b[f"Maps/harta{i:02}.map"] = text(800 + i, 6000)
    del b["old/dropped.txt"], b["Media/intro"]
    b["Media/intro/film.bik"] = noise(900, 300000)  # the file Media/intro becomes a folder
    # A large archive of which one asset is replaced and one inserted: published after A into the
    # same folder (publish_update_pair), B offers a patch for it.
    assets = [noise(1000 + i, 400000) for i in range(6)]
    a["Data/arhiva.pak"] = b"".join(assets)
    assets[2] = noise(1100, 400000)
    assets.insert(4, noise(1101, 100000))
    b["Data/arhiva.pak"] = b"".join(assets)
    return a, b


def many_files_game(files, size):
    """`files` files of about `size` bytes: half of each incompressible, half text, in folders of
    100 (the latency bench's)."""
    return {f"Data{i // 100:02}/obiect{i:05}.dat": noise(i, size // 2) + text(i, size - size // 2)
            for i in range(files)}


# ---- The publication the launcher's own tests read -----------------------------------------------

COUNTED_FOLDERS = ["Data", "bin", "maps/Zona_Nord", "maps/Zona_Sud", "sunete", "Data/Texturi"]


def counted_game(count):
    """Exactly `count` files: nested folders with mixed-case names, one empty file, one file larger
    than the 1 MiB buffers the publisher and the launcher work with, compressible text and
    incompressible noise, and every seventh file a copy of the file two before it, so that equal
    contents occur."""
    game, contents = {}, []
    for i in range(count):
        if i == 0:
            data = b""
        elif i == 1:
            data = noise(1, 3_000_000)
        elif i % 7 == 6:
            data = contents[i - 2]
        elif i % 2 == 0:
            data = noise(i, i * 97 + 13)
        else:
            data = repeated(b"fisierul %d al jocului: date de test care se comprima bine\n" % i, i * 211 + 5)
        contents.append(data)
        game[f"{COUNTED_FOLDERS[i % len(COUNTED_FOLDERS)]}/fisier-{i}.dat"] = data
    return game


# ---- The publisher's patch game ------------------------------------------------------------------
# Files that change the ways patches care about:
#   Data/mare.pak        2.5 MB, blocks of text between blocks of noise; version 2 replaces 4 KB
#                        in the middle and inserts 777 bytes before them (everything after moves),
#                        version 3 also inserts 5000 bytes near the end
#   Data/Harta.pak       1.2 MB of numbered lines with one line changed in version 2; version 2 and
#                        3 write its name as Data/HARTA.pak (the launcher takes it for the same file)
#   Data/zgomot.pak      1.5 MB of noise, all new in every version: a patch saves nothing
#   Data/neschimbat.pak  1.2 MB, the same in every version
#   Data/mic.dat         500 KB, changed in every version but under the 1 MiB worth patching

def _versions_noise(seed, size):
    return hashlib.shake_256(b"versiuni %s" % str(seed).encode()).digest(size)


def _versions_text(seed, size):
    return repeated(b"linia %s a hartii: date de test care se comprima bine\n" % str(seed).encode(), size)


def _numbered(size):
    out = b"".join(b"linia %d a hartii: date de test\n" % i for i in range(size // 20))
    return out[:size]


def _mixed(size):
    out, i = bytearray(), 0
    while len(out) < size:
        out += _versions_noise(("bloc", i), 3000) if i % 2 else _versions_text(i, 3000)
        i += 1
    return out[:size]


def versions_game(v):
    """Version 1, 2 or 3 of the patch game."""
    mare = _mixed(2_500_000)
    if v >= 2:
        mare[1_000_000:1_004_000] = _versions_noise(("inlocuit", v), 4000)
        mare[200_000:200_000] = _versions_noise("inserat", 777)
    if v >= 3:
        mare[2_000_000:2_000_000] = _versions_noise("inserat la final", 5000)
    harta = bytearray(_numbered(1_200_000))
    if v >= 2:
        harta[600_000:600_020] = b"o linie schimbata..."
    return {"Data/mare.pak": bytes(mare), "Data/Harta.pak" if v == 1 else "Data/HARTA.pak": bytes(harta),
            "Data/zgomot.pak": _versions_noise(("zgomot", v), 1_500_000),
            "Data/neschimbat.pak": _versions_text("neschimbat", 1_200_000),
            "Data/mic.dat": _versions_noise(("mic", v), 500_000)}


def shift_pair(old_mb, insert_mb):
    """old.pak of old_mb MiB of noise, and new.pak: the same after insert_mb MiB of other noise."""
    old = _versions_noise("vechi", old_mb << 20)
    return {"old.pak": old, "new.pak": _versions_noise("inceput nou", insert_mb << 20) + old}


# ---- The update-run tests' games -----------------------------------------------------------------

def _short_text(seed, size):
    return repeated(b"fisierul %d: date de test care se comprima bine\n" % seed, size)


def update_run_games():
    """{name: game} of the update-run tests' publications: g1 and g2, two versions of a small game
    (g2 changes, adds, drops and shares files, and turns the file Media/video into the folder
    Media/video/); g3, g4 and g5, three versions of a game whose large archive changes a little
    each time: assets replaced, one inserted (which shifts what follows), a small text changed."""
    shared = _short_text(99, 30000)
    games = {
        "g1": {"Data/a.pak": _short_text(1, 100000), "Data/b.pak": noise(2, 50000), "Data/shared1.dat": shared,
               "bin/game.bin": noise(3, 200000), "Media/video": noise(4, 10000),
               "old/dropped.txt": _short_text(5, 1000)},
        # Data/a.pak is large and does not compress: it is decompressed while it arrives.
        "g2": {"Data/a.pak": noise(11, 5 * 1048576), "Data/b.pak": noise(2, 50000), "Data/shared1.dat": shared,
               "Data/shared2.dat": shared, "bin/game.bin": noise(3, 200000),
               "Media/video/intro.bik": noise(14, 20000), "new/added.txt": _short_text(15, 2000)},
    }

    def archive(assets):
        return b"".join(noise(seed, size) if kind == "n" else _short_text(seed, size) for kind, seed, size in assets)
    v1 = [("n", 40 + i, 500000) if i % 2 == 0 else ("t", 40 + i, 200000) for i in range(8)]
    v2 = list(v1)
    v2[2] = ("n", 60, 500000)          # an asset replaced
    v2.insert(4, ("n", 61, 100000))    # one inserted: everything after it moves
    v3 = list(v2)
    v3[7] = ("n", 62, 300000)          # another replaced, in the second half
    games["g3"] = {"Data/arhiva.pak": archive(v1), "Data/mic.txt": _short_text(70, 3000)}
    games["g4"] = {"Data/arhiva.pak": archive(v2), "Data/mic.txt": _short_text(71, 3000)}
    games["g5"] = {"Data/arhiva.pak": archive(v3), "Data/mic.txt": _short_text(72, 3000)}
    return games


# ---- The demo's game ------------------------------------------------------------------------------
# A few hundred files in the tree a real game ships with, about MB megabytes, generated from a
# seed. Version 1 has:
#   - already compressed content (archives, music, voices, movies): zstd cannot shrink it;
#   - textures, models, maps, sound effects and shaders: compressible to about a third;
#   - programs and libraries: half of every 8 KiB zeros, compressible to about half;
#   - configuration, scripts and texts, generated from words;
#   - files of equal content in several places (a shared preview frame in every map, the same
#     runtime library and licence twice, a click sound reused), and one empty file.
#   - one large archive of texture-like chunks.
# Every later version derives from the one before: a few files dropped, a few percent of the bytes
# changed (some files keep their size, some do not) and a few files added, among them a new map
# whose preview frame has the content already installed elsewhere; inside the archive two chunks
# are replaced and one is inserted, so that a patch carries the change and not the archive.
# write_demo_game makes a folder hold exactly one version: files of that version are written,
# files it does not have are deleted, and files already there with their content are left alone,
# so that going from version 1 to 2 in the same folder writes only what changed. The folder must
# be missing, empty or a game folder made here (it holds TheEmbersOfTavolen.exe), since every
# other file in it is deleted.

MB = 1000 * 1000
CHUNK = 1 << 16
GAME_EXE = "TheEmbersOfTavolen.exe"

# Byte values mapped so that most become 0: about 1.4 bits of entropy per byte, which zstd
# compresses to about a third, as it does with uncompressed textures and meshes.
SKEW = bytes(0 if i < 200 else i for i in range(256))
ZEROS = bytes(4096)

WORDS = (
    "ember tavolen ash forge river stone lantern road keep vale crown wolf raven hollow gate "
    "north south east west tower bridge market harbour frost flame shadow light hero guard "
    "merchant smith scholar quest reward gold silver iron oak pine moss ridge marsh cavern "
    "ruin shrine altar banner horn drum song tale night dawn dusk storm rain wind sun moon"
).split()

MAPS = ("tavolen_vale", "ashen_ridge", "frostmere", "the_hollow_keep", "raven_marsh",
        "ember_forge", "old_harbour", "sunken_shrine")


# ---- The patch bench's game (bench/patch-bench.py) --------------------------------------------

def _bench_asset(kind, seed, size):
    """An asset of the patch bench: "n" incompressible, "t" text-like."""
    if kind == "n":
        return hashlib.shake_256(b"asset %d" % seed).digest(size)
    words = b"ember tavolen forge river stone tower lantern spear ash night market gate "
    return repeated(b"%d: " % seed + words * 3 + b"\n", size)


def patch_bench_pair(archive_mb):
    """The patch bench's two versions: Data/arhiva.pak of about archive_mb megabytes made of 300
    assets (half incompressible, half text-like) and 300 small texts; v2 replaces 6 assets,
    inserts 2 (which shifts what follows) and changes 20 texts. Returns v1, v2 and the paths v2
    changed. The archives are large, so each is built in one buffer, without a copy."""
    per = archive_mb * 1_000_000 // 300
    assets = [("n" if i % 2 == 0 else "t", i, per) for i in range(300)]
    v2_assets = list(assets)
    for i in (10, 60, 120, 180, 240, 290):
        kind, _, size = v2_assets[i]
        v2_assets[i] = (kind, 10_000 + i, size)
    v2_assets.insert(100, ("n", 20_000, per))
    v2_assets.insert(200, ("t", 20_001, per))
    games = []
    for parts, v2 in ((assets, False), (v2_assets, True)):
        archive = bytearray()
        for kind, seed, size in parts:
            archive += _bench_asset(kind, seed, size)
        game = {"Data/arhiva.pak": archive}
        for i in range(300):
            changed = v2 and i % 15 == 0
            game[f"Data/text{i:03}.txt"] = _bench_asset("t", 30_000 + i + (1000 if changed else 0), 3000 + 37 * i)
        games.append(game)
    changed = ["Data/arhiva.pak"] + [f"Data/text{i:03}.txt" for i in range(0, 300, 15)]
    return games[0], games[1], changed


# ---- Content ------------------------------------------------------------------------------------
# A file's bytes follow from (kind, size, key) alone. Binary kinds are made of independent 64 KiB
# chunks, so that one chunk can be made without the rest: enough to see whether a file already
# on disk is the one meant without generating it whole.

def raw_chunk(key, index, length):
    return hashlib.shake_128(f"{key}#{index}".encode()).digest(length)


def binary_chunk(kind, key, index, length):
    if kind == "raw":
        return raw_chunk(key, index, length)
    if kind == "packed":
        return raw_chunk(key, index, length).translate(SKEW)
    # "program": 4 KiB of code, 4 KiB of zeros (padding, empty tables), in turn.
    half = raw_chunk(key, index, (length + 1) // 2)
    parts = []
    for offset in range(0, length, 8192):
        parts.append(half[offset // 2:offset // 2 + 4096])
        parts.append(ZEROS)
    return b"".join(parts)[:length]


def text_content(key, size, suffix):
    rng = random.Random(key)
    lines, total = [], 0
    n = 0
    while total < size:
        n += 1
        words = rng.choices(WORDS, k=rng.randint(3, 12))
        if suffix == ".ini":
            line = f"{words[0].capitalize()}{words[1].capitalize()}={rng.randint(0, 5000)}"
            if n % 12 == 1:
                line = f"[{'.'.join(w.capitalize() for w in words[:2])}]"
        elif suffix == ".lua":
            line = f"local {words[0]}_{n} = {words[1]}({', '.join(repr(w) for w in words[2:5])})"
        elif suffix == ".csv":
            line = f"{words[0].upper()}_{n},\"{' '.join(words[1:])}\""
        else:
            line = " ".join(words).capitalize() + "."
        line += "\r\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


def archive_chunks(key):
    """The chunk keys of an archive: its key is "BASE/N" (N chunks of BASE) followed by the edits
    of later versions, "|rV.I" (chunk I replaced in version V) or "|iV.I" (a new chunk inserted
    before chunk I), in order."""
    base, *edits = key.split("|archive|")[1].split("|")
    name, count = base.rsplit("/", 1)
    keys = [(name, i) for i in range(int(count))]
    for edit in edits:
        version, index = edit[1:].split(".")
        fresh = (f"{name}/v{version}{edit[0]}", int(index))
        if edit[0] == "r":
            keys[int(index)] = fresh
        else:
            keys.insert(int(index), fresh)
    return keys


def chunks(entry):
    """The file's bytes, piece by piece."""
    kind, size, key = entry
    if kind == "archive":  # texture-like chunks, which later versions replace or insert
        for name, index in archive_chunks(key):
            yield binary_chunk("packed", name, index, CHUNK)
        return
    if kind == "text":
        yield text_content(key, size, os.path.splitext(key.split("|")[-1])[1])
        return
    for index, offset in enumerate(range(0, size, CHUNK)):
        yield binary_chunk(kind, key, index, min(CHUNK, size - offset))


# ---- The plan -----------------------------------------------------------------------------------
# A version is a dict: path -> (kind, size, key). The key names the content; two paths with the
# same key and size hold equal bytes.

def spread(rng, count, total):
    """count sizes that add up to about total, unequal as real files are (log-normal)."""
    weights = [rng.lognormvariate(0, 0.8) for _ in range(count)]
    scale = total / sum(weights)
    return [max(1, int(w * scale)) for w in weights]


def first_version(seed, size_bytes):
    rng = random.Random(f"demo-game/{seed}")
    plan = {}
    small = min(1.0, size_bytes / (300 * MB))  # texts and tiny files shrink with small games

    def add(path, kind, size, key=None):
        plan[path] = (kind, max(0, int(size)), key or f"{seed}|1|{path}")

    def group(paths, kind, share):
        for path, size in zip(paths, spread(rng, len(paths), share * size_bytes)):
            add(path, kind, size)

    group([f"Data/Paks/{n}.pak" for n in ("base_01", "base_02", "base_03", "characters",
                                           "world", "interface")], "raw", 0.38)
    group(["Movies/intro.bik", "Movies/credits.bik"], "raw", 0.08)
    group([f"Sounds/Music/{n:02d}_{rng.choice(WORDS)}_{rng.choice(WORDS)}.ogg" for n in range(1, 13)],
          "raw", 0.08)
    group([f"Sounds/Voices/ro/{who}_{n:03d}.ogg" for who in ("narator", "fierar", "straja", "negustor")
           for n in range(1, 16)], "raw", 0.04)
    group([f"Sounds/Effects/{rng.choice(WORDS)}_{n:02d}.wav" for n in range(1, 41)], "packed", 0.03)
    textures = [f"Data/Textures/{folder}/{rng.choice(WORDS)}_{n:03d}.dds"
                for folder, count in (("Terrain", 30), ("Characters", 25), ("Props", 25), ("Sky", 8),
                                      ("UI", 12)) for n in range(1, count + 1)]
    group(textures, "packed", 0.15)
    group([f"Data/Models/{folder}/{rng.choice(WORDS)}_{n:02d}.mdl"
           for folder in ("Characters", "Props", "Buildings") for n in range(1, 17)], "packed", 0.07)
    map_files = []
    for name in MAPS:
        map_files += [f"Maps/{name}/terrain.map", f"Maps/{name}/objects.dat", f"Maps/{name}/navmesh.bin",
                      f"Maps/{name}/preview.dds"]
    group(map_files, "packed", 0.08)
    group([f"Engine/Binaries/Win64/{n}.dll" for n in ("Core", "Render", "Audio", "Physics", "Net", "Script",
                                                       "UI", "Input", "Streaming")], "program", 0.03)
    group([f"Engine/Shaders/{rng.choice(WORDS)}_{n:02d}.shc" for n in range(1, 31)], "packed", 0.02)
    add(GAME_EXE, "program", 0.012 * size_bytes)
    add("Engine/Extras/Redist/en-us/vc_redist.x64.exe", "raw", 0.006 * size_bytes)

    # Equal contents in several places.
    runtime = ("program", int(0.0015 * size_bytes), f"{seed}|1|vcruntime")
    plan["Engine/Binaries/Win64/vcruntime140.dll"] = runtime
    plan["Engine/Extras/Redist/vcruntime140.dll"] = runtime
    frame = ("packed", int(0.0004 * size_bytes), f"{seed}|1|preview-frame")
    for name in MAPS:
        plan[f"Maps/{name}/preview_frame.dds"] = frame
    click = ("packed", int(48000 * small), f"{seed}|1|click")
    plan["Sounds/UI/click.wav"] = click
    plan["Sounds/Effects/ui_click.wav"] = click
    licence = ("text", int(6000 * small), f"{seed}|1|licence|LICENSE.txt")
    plan["Docs/LICENSE.txt"] = licence
    plan["Engine/LICENSE.txt"] = licence
    for n in ("hover", "open", "close", "error"):
        add(f"Sounds/UI/{n}.wav", "packed", 30000 * small)

    # Texts, from words; the path goes into the key so that the suffix picks the style.
    def text(path, size):
        add(path, "text", size * small, f"{seed}|1|{path}")
    for name in ("Engine", "Game", "Input", "Scalability", "Audio", "Network"):
        text(f"Engine/Config/Default{name}.ini", rng.randint(2000, 40000))
    for lang in ("ro", "en"):
        for name in ("dialog", "quests", "items", "ui", "tutorial"):
            text(f"Localization/{lang}/{name}.csv", rng.randint(20000, 400000))
    for n in range(1, 16):
        text(f"Data/Scripts/{rng.choice(WORDS)}_{n:02d}.lua", rng.randint(1000, 60000))
    for name in MAPS:
        text(f"Maps/{name}/lighting.ini", rng.randint(500, 8000))
    text("Docs/Changelog.txt", 3000)
    text("README.txt", 2500)
    plan["Data/Scripts/autoexec.lua"] = ("text", 0, f"{seed}|1|empty|autoexec.lua")
    # One large archive that later versions change inside: what a patch between versions is for.
    count = max(16, int(0.1 * size_bytes) // CHUNK)
    plan["Data/Paks/textures.pak"] = ("archive", count * CHUNK, f"{seed}|archive|{seed}-textures/{count}")
    return plan


def next_version(plan, seed, version):
    """The version after `plan`: a few files dropped, changed and added."""
    rng = random.Random(f"demo-game/{seed}/{version}")
    plan = dict(plan)
    total = sum(size for _, size, _ in plan.values())
    keys = lambda path: f"{seed}|{version}|{path}"
    paths = sorted(plan)

    # The game and its main configuration change in every version.
    changed = [GAME_EXE, "Engine/Config/DefaultGame.ini"]

    # The archive: two chunks replaced and one inserted, so that everything after it moves.
    for path, (kind, size, key) in list(plan.items()):
        if kind == "archive":
            count = size // CHUNK
            picks = sorted(rng.sample(range(count), 3))
            key += f"|r{version}.{picks[0]}|r{version}.{picks[2]}|i{version}.{picks[1]}"
            plan[path] = (kind, size + CHUNK, key)

    # Contents held in several places stay as they are, so that every version shows them.
    uses = {}
    for _, _, key in plan.values():
        uses[key] = uses.get(key, 0) + 1
    kept = set(changed) | {p for p in paths if uses[plan[p][2]] > 1 or plan[p][0] == "archive"}

    # Dropped: about 2 % of the files, none of the big ones.
    small = [p for p in paths if p not in kept and plan[p][1] < 0.005 * total]
    for path in rng.sample(small, max(1, len(paths) // 50)):
        del plan[path]

    # Changed besides: files not too big for the budget, until about 2 % of the bytes. Every
    # other changed file keeps its size.
    budget = 0.02 * total
    for path in rng.sample(sorted(plan), len(plan)):
        kind, size, _ = plan[path]
        if path in kept or size == 0 or size > budget / 2 or rng.random() < 0.7:
            continue
        changed.append(path)
        budget -= size
        if budget <= 0:
            break
    for n, path in enumerate(changed):
        kind, size, _ = plan[path]
        if n % 2:
            size = int(size * rng.uniform(0.9, 1.15))
        plan[path] = (kind, size, keys(path) + ("|" + path if kind == "text" else ""))

    # Added: a new map (its preview frame is the one every map shares) and a few more files.
    name = f"map_{version:02d}_{rng.choice(WORDS)}"
    share = 0.01 * total
    for part, fraction in (("terrain.map", 0.5), ("objects.dat", 0.2), ("navmesh.bin", 0.15),
                           ("preview.dds", 0.05)):
        plan[f"Maps/{name}/{part}"] = ("packed", int(share * fraction), keys(part))
    shared_frame = next(e for p, e in sorted(plan.items()) if p.endswith("/preview_frame.dds"))
    plan[f"Maps/{name}/preview_frame.dds"] = shared_frame
    plan[f"Maps/{name}/lighting.ini"] = ("text", 4000, keys(name) + "|lighting.ini")
    plan[f"Sounds/Voices/ro/narator_{version:02d}0.ogg"] = ("raw", int(0.002 * total), keys("voice"))
    plan[f"Docs/Patch_{version}.txt"] = ("text", 1500, keys("notes") + "|notes.txt")
    return plan


def make_plan(seed, version, size_bytes):
    plan = first_version(seed, size_bytes)
    for v in range(2, version + 1):
        plan = next_version(plan, seed, v)
    return plan


# ---- Writing ------------------------------------------------------------------------------------

def matches(full, entry):
    """Whether the file on disk is this entry, judged by its size and first and last chunks."""
    kind, size, key = entry
    try:
        if os.path.getsize(full) != size or not os.path.isfile(full) or os.path.islink(full):
            return False
        if kind == "archive":  # its edits lie anywhere inside
            with open(full, "rb") as f:
                return all(f.read(CHUNK) == piece for piece in chunks(entry))
        if kind == "text" or size == 0:
            with open(full, "rb") as f:
                return f.read() == next(chunks(entry), b"")
        with open(full, "rb") as f:
            if f.read(min(CHUNK, size)) != binary_chunk(kind, key, 0, min(CHUNK, size)):
                return False
            last = (size - 1) // CHUNK
            f.seek(last * CHUNK)
            return f.read() == binary_chunk(kind, key, last, size - last * CHUNK)
    except OSError:
        return False


def existing_files(out):
    found = set()
    for root, dirs, files in os.walk(out):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            found.add(os.path.relpath(os.path.join(root, name), out).replace(os.sep, "/"))
    return found


def write_demo_game(out, version=1, size_mb=300, seed="1"):
    """Makes `out` hold exactly version `version` of the demo's game; returns the summary line."""
    if os.path.isdir(out) and os.listdir(out) and not os.path.isfile(os.path.join(out, GAME_EXE)):
        sys.exit(f"games: {out} holds other things than a demo game; choose another folder")
    plan = make_plan(seed, version, int(size_mb * MB))

    removed = 0
    for path in sorted(existing_files(out) - set(plan)):
        os.remove(os.path.join(out, path))
        removed += 1
    for root, dirs, _ in os.walk(out, topdown=False):
        for d in dirs:
            try:
                os.rmdir(os.path.join(root, d))
            except OSError:
                pass  # not empty

    written = written_bytes = 0
    for path, entry in sorted(plan.items()):
        full = os.path.join(out, path)
        if matches(full, entry):
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if os.path.lexists(full) and not os.path.isfile(full):
            sys.exit(f"games: {full} is not a regular file")
        with open(full + ".tmp", "wb") as f:
            for piece in chunks(entry):
                f.write(piece)
        os.replace(full + ".tmp", full)
        written += 1
        written_bytes += entry[1]

    total = sum(size for _, size, _ in plan.values())
    return (f"version {version}: {len(plan)} files, {total / MB:.1f} MB "
            f"({written} written, {written_bytes / MB:.1f} MB; {removed} removed)")


# ---- As a program -----------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description="Writes one of the generated games (see the file's header).")
    sub = parser.add_subparsers(dest="game", required=True)
    p = sub.add_parser("counted")
    p.add_argument("out")
    p.add_argument("count", type=int)
    p = sub.add_parser("versions")
    p.add_argument("out")
    p.add_argument("version", type=int, choices=(1, 2, 3))
    p = sub.add_parser("shift")
    p.add_argument("out")
    p.add_argument("old_mb", type=int)
    p.add_argument("insert_mb", type=int)
    p = sub.add_parser("update-run")
    p.add_argument("out")
    p = sub.add_parser("demo")
    p.add_argument("out")
    p.add_argument("--version", type=int, default=1)
    p.add_argument("--size-mb", type=float, default=300)
    p.add_argument("--seed", default="1")
    args = parser.parse_args()
    add = add_files
    if args.game == "counted":
        add(args.out, counted_game(args.count))
    elif args.game == "versions":
        add(args.out, versions_game(args.version))
    elif args.game == "shift":
        add(args.out, shift_pair(args.old_mb, args.insert_mb))
    elif args.game == "update-run":
        for name, game in update_run_games().items():
            add(os.path.join(args.out, name), game)
    else:
        if args.version < 1 or args.size_mb <= 0:
            parser.error("--version must be at least 1 and --size-mb above 0")
        print(write_demo_game(args.out, args.version, args.size_mb, args.seed))


if __name__ == "__main__":
    main()
