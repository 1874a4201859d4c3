#!/usr/bin/env python3
"""Makes the demo's game folder: a few hundred files in the tree a real game ships with.

Usage: make-demo-game.py OUT [--version N] [--size-mb MB] [--seed S]

OUT is made to hold exactly version N (default 1) of the game generated from seed S (default 1)
at about MB megabytes (default 300): files of that version are written, files it does not have
are deleted, and files already there with their content are left alone, so that going from
version 1 to 2 in the same folder writes only what changed. The same arguments give the same
bytes on every machine and every run, so two demo runs are comparable.

Version 1 has:
  - already compressed content (archives, music, voices, movies): zstd cannot shrink it;
  - textures, models, maps, sound effects and shaders: compressible to about a third;
  - programs and libraries: half of every 8 KiB zeros, compressible to about half;
  - configuration, scripts and texts, generated from words;
  - files of equal content in several places (a shared preview frame in every map, the same
    runtime library and licence twice, a click sound reused), and one empty file.
  - one large archive of texture-like chunks.
Every later version derives from the one before: a few files dropped, a few percent of the bytes
changed (some files keep their size, some do not) and a few files added, among them a new map
whose preview frame has the content already installed elsewhere; inside the archive two chunks
are replaced and one is inserted, so that a patch carries the change and not the archive.

OUT must be missing, empty or a game folder this tool made (it holds TheEmbersOfTavolen.exe),
since every other file in it is deleted. Only the standard library is used.
"""

import argparse
import hashlib
import os
import random
import sys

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


def main():
    parser = argparse.ArgumentParser(description="Makes the demo's game folder (see the file's header).")
    parser.add_argument("out")
    parser.add_argument("--version", type=int, default=1)
    parser.add_argument("--size-mb", type=float, default=300)
    parser.add_argument("--seed", default="1")
    args = parser.parse_args()
    if args.version < 1 or args.size_mb <= 0:
        parser.error("--version must be at least 1 and --size-mb above 0")

    out = args.out
    if os.path.isdir(out) and os.listdir(out) and not os.path.isfile(os.path.join(out, GAME_EXE)):
        sys.exit(f"make-demo-game: {out} holds other things than a demo game; choose another folder")
    plan = make_plan(args.seed, args.version, int(args.size_mb * MB))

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
            sys.exit(f"make-demo-game: {full} is not a regular file")
        with open(full + ".tmp", "wb") as f:
            for piece in chunks(entry):
                f.write(piece)
        os.replace(full + ".tmp", full)
        written += 1
        written_bytes += entry[1]

    total = sum(size for _, size, _ in plan.values())
    print(f"version {args.version}: {len(plan)} files, {total / MB:.1f} MB "
          f"({written} written, {written_bytes / MB:.1f} MB; {removed} removed)")


if __name__ == "__main__":
    main()
