#!/usr/bin/env python3
"""Checks that #include "..." lines run one way through the launcher's layers.

A file's layer is the folder it sits in; nothing else decides it:

  platform  src/platform/    includes nothing of ours; a backend (win32/, posix/) includes the
                             shared platform headers and its own backend's, never the other
                             backend's; shared files include no backend's
  base      src/base/        what every module uses (log, texts, format, run state, paths,
                             options, whole-file reads and writes), and the generated config.h
  engine    src/game/, src/update/, src/install/, src/ui/ (and the generated trusted_keys.inc);
                             the modules run one way too, in that order: game, update (which
                             waits for the game), install (which starts runs and asks for the
                             manifest), ui
  top       src/app/         start-up, the window procedure, the entry points
  tool      tools/vrn-publish/, bench/: the engine and their own files, never the top

A file may include its own layer and those below. The tests may include anything and are not
checked. Prints each violation; exit status 1 if any.
Usage: check-includes.py [SOURCE_ROOT]
"""
import os
import re
import sys

# Folder -> layer; the longest matching folder wins.
FOLDERS = {
    "src/platform/": "platform",
    "src/base/": "base",
    "src/game/": "engine",
    "src/update/": "engine",
    "src/install/": "engine",
    "src/ui/": "engine",
    "src/app/": "top",
    "tools/vrn-publish/": "tool",
    "bench/": "tool",
}
CHECKED = ("src", "tools/vrn-publish", "bench")
RANK = {"platform": 0, "base": 1, "engine": 2, "top": 3, "tool": 3}
ENGINE_ORDER = ("src/game/", "src/update/", "src/install/", "src/ui/")
GENERATED = {"config.h": "base", "trusted_keys.inc": "engine"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The entry of FOLDERS that holds a file, or None."""
    folders = [f for f in FOLDERS if path.startswith(f)]
    return max(folders, key=len) if folders else None


def layer_of(path):
    """The layer of a file given by its path from the source root, or None."""
    if path in GENERATED:
        return GENERATED[path]
    folder = folder_of(path)
    return FOLDERS[folder] if folder else None


def module_of(path):
    """'update', 'game', 'install' or 'ui' for an engine file in src/; '' otherwise."""
    return next((f[len("src/"):-1] for f in ENGINE_ORDER if path.startswith(f)), "")


def module_rank(path):
    """The place of an engine file's module in ENGINE_ORDER; -1 outside src/ (a generated file)."""
    return next((rank for rank, f in enumerate(ENGINE_ORDER) if path.startswith(f)), -1)


def backend_of(path):
    """'win32' or 'posix' for a platform backend file, '' for a shared platform file."""
    rest = path[len("src/platform/"):]
    return rest.split("/")[0] if "/" in rest else ""


def resolve(including, target, root):
    """The included file's path from the source root, as the build's include paths find it."""
    if target in GENERATED:
        return target
    for candidate in (os.path.normpath(os.path.join(os.path.dirname(including), target)),
                      os.path.join("src", target)):
        if os.path.exists(os.path.join(root, candidate)):
            return candidate
    return None


def problems_of(path, root):
    own = layer_of(path)
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        where = f"{path}:{number}: {m.group(1)}"
        target = resolve(path, m.group(1), root)
        if target is None:
            yield f"{where}: not found in the source tree"
            continue
        theirs = layer_of(target)
        if theirs is None:
            yield f"{where}: {target} belongs to no layer"
        elif RANK[theirs] > RANK[own] or {own, theirs} == {"tool", "top"}:
            yield f"{where}: {own} code may not include {theirs} code ({target})"
        elif own == theirs == "tool" and folder_of(target) != folder_of(path):
            yield f"{where}: {folder_of(path)} may not include another tool's code ({target})"
        elif own == theirs == "engine" and module_rank(target) > module_rank(path):
            yield f"{where}: {module_of(path)} code may not include {module_of(target)} code ({target})"
        elif own == theirs == "platform":
            mine, other = backend_of(path), backend_of(target)
            if other and other != mine:
                yield f"{where}: only {other}/ files may include {other}/ headers"


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    problems = []
    count = 0
    for top in CHECKED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith((".h", ".c", ".cpp", ".inc", ".in")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                if layer_of(path) is None:
                    problems.append(f"{path}: belongs to no layer")
                    continue
                count += 1
                problems.extend(problems_of(path, root))
    for p in problems:
        print(p)
    print(f"include direction: {count} files, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
