#!/usr/bin/env python3
"""make_game.py DIR COUNT: writes a game folder of exactly COUNT files, always the same bytes.

Nested folders with mixed-case names, one empty file, one file larger than the 1 MiB buffers the
publisher and the launcher work with, compressible text and incompressible noise, and every
seventh file a copy of the file two before it, so that equal contents occur.
"""
import hashlib
import os
import sys

FOLDERS = ["Data", "bin", "maps/Zona_Nord", "maps/Zona_Sud", "sunete", "Data/Texturi"]


def noise(seed, size):
    return hashlib.shake_256(b"noise %d" % seed).digest(size)


def text(seed, size):
    line = b"fisierul %d al jocului: date de test care se comprima bine\n" % seed
    return (line * (size // len(line) + 1))[:size]


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    contents = []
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
            data = text(i, i * 211 + 5)
        contents.append(data)
        path = os.path.join(root, FOLDERS[i % len(FOLDERS)], "fisier-%d.dat" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
