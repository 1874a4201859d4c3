#!/usr/bin/env python3
"""make_versions.py DIR VERSION: writes version 1, 2 or 3 of a small game whose files change the
ways patches care about, always the same bytes.

  Data/mare.pak        2.5 MB, blocks of text between blocks of noise; version 2 replaces 4 KB
                       in the middle and inserts 777 bytes before them (everything after moves),
                       version 3 also inserts 5000 bytes near the end
  Data/Harta.pak       1.2 MB of numbered lines with one line changed in version 2; version 2 and 3 write
                       its name as Data/HARTA.pak (the launcher takes it for the same file)
  Data/zgomot.pak      1.5 MB of noise, all new in every version: a patch saves nothing
  Data/neschimbat.pak  1.2 MB, the same in every version
  Data/mic.dat         500 KB, changed in every version but under the 1 MiB worth patching
  shift DIR OLD_MB INSERT_MB (instead of a version): DIR/old.pak of OLD_MB MiB of noise, and
                       DIR/new.pak, the same after INSERT_MB MiB of other noise
"""
import hashlib
import os
import sys


def noise(seed, size):
    return hashlib.shake_256(b"versiuni %s" % str(seed).encode()).digest(size)


def text(seed, size):
    line = b"linia %s a hartii: date de test care se comprima bine\n" % str(seed).encode()
    return (line * (size // len(line) + 1))[:size]


def numbered(size):
    out = b"".join(b"linia %d a hartii: date de test\n" % i for i in range(size // 20))
    return out[:size]


def mixed(size):
    out, i = bytearray(), 0
    while len(out) < size:
        out += noise(("bloc", i), 3000) if i % 2 else text(i, 3000)
        i += 1
    return out[:size]


def write(root, path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def version(root, v):
    mare = mixed(2_500_000)
    if v >= 2:
        mare[1_000_000:1_004_000] = noise(("inlocuit", v), 4000)
        mare[200_000:200_000] = noise("inserat", 777)
    if v >= 3:
        mare[2_000_000:2_000_000] = noise("inserat la final", 5000)
    write(root, "Data/mare.pak", mare)
    harta = bytearray(numbered(1_200_000))
    if v >= 2:
        harta[600_000:600_020] = b"o linie schimbata..."
    write(root, "Data/Harta.pak" if v == 1 else "Data/HARTA.pak", harta)
    write(root, "Data/zgomot.pak", noise(("zgomot", v), 1_500_000))
    write(root, "Data/neschimbat.pak", text("neschimbat", 1_200_000))
    write(root, "Data/mic.dat", noise(("mic", v), 500_000))


def shift(root, old_mb, insert_mb):
    old = noise("vechi", old_mb << 20)
    write(root, "old.pak", old)
    write(root, "new.pak", noise("inceput nou", insert_mb << 20) + old)


def main():
    if sys.argv[1] == "shift":
        shift(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        version(sys.argv[1], int(sys.argv[2]))


if __name__ == "__main__":
    main()
