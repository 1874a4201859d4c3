#!/usr/bin/env python3
"""Rebuilds a folder as a power cut during a recorded run would have left it.

    replay.py snapshot FOLDER SNAP          copy FOLDER (live, right before the run) to SNAP
    replay.py points SNAP LOG               the crash points of a log, one line each
    replay.py build SNAP LOG OUT [--model worst|ordered|metadata] [--cut K]
                                            OUT becomes FOLDER as left by a power cut after the
                                            K-th flush of the log (default: at its end)
    replay.py build SNAP LOG OUT --exit     OUT becomes FOLDER as the run left it, every
                                            operation kept (a check of the recording itself)

LOG is written by tools/e2e/powercut/recorder.c (its header lists the records). SNAP holds a copy of
the folder and, in SNAP/index.json, the inode number each of its names had, which ties the log's
records to the snapshot's files.

The model, an ext4-like file system at its worst:
  * Objects are files and folders (inodes). Each has a current state (what the running program
    sees) and a durable state (what is on the disk). At the snapshot everything is durable.
  * A file's durable state is its bytes, size, last-write time and mode as of its last
    fsync/fdatasync. Every write, truncation, chmod or time change after it is lost. A file
    created during the run and never flushed is durable as an empty file (with its creation time
    and mode), wherever a durable folder entry names it.
  * A folder's durable state is its set of entries (name -> object) as of its last fsync. A
    create, mkdir, link, symlink, unlink, rmdir or rename changes the current entries of the
    folders involved only; a rename is durable in its target folder when that folder is flushed,
    and the old name is gone only once the source folder is flushed too (until then both names
    may lead to the object, as two hard links). Flushing a file makes nothing about its names
    durable, and flushing a folder does not make its own entry in its parent durable.
  * sync/syncfs makes everything durable.
  * After the cut, the folder is what the durable entries reach from the root. An object reached
    by two names becomes two hard links; one whose names were never made durable is lost.
  * A cut point K (0 <= K <= number of flushes) is "right after the K-th flush of the log": since
    the durable state changes only at flushes, any cut between two flushes leaves the same folder
    as a cut right after the first of them. K=0 is a cut before the first flush.

The gentler "ordered" model (--model ordered) treats every flush as a barrier for the whole file
system: at a cut after the K-th flush, every operation up to that flush is durable and every
later one is lost, as a file system that writes its changes in order (a journal of data and
metadata alike) would leave it.

The "metadata" model (--model metadata) is a file system that journals its metadata in order but
not the data (NTFS; ext4 mounted data=writeback): at a cut after the K-th flush, every name
change, size, last-write time and mode up to that flush is durable, as in the ordered model, but
a file's bytes are only those its own last fsync made durable (less what a later truncation cut
off); the rest of its size reads as zeros.

Files' last-write times are set as the model says: a check that trusts a cached size and time
meets the times a real power cut would leave.
"""

import argparse
import json
import os
import shutil
import stat
import sys


class Obj:
    """A file ('f'), folder ('d') or symbolic link ('l'), current and durable."""

    __slots__ = ("kind", "data", "mtime", "mode", "entries", "target", "d_data", "d_mtime", "d_mode", "d_entries",
                 "d_kept", "label")

    def __init__(self, kind, mtime, mode, label):
        self.kind = kind
        self.data = bytearray()
        self.mtime = mtime
        self.mode = mode
        self.entries = {}
        self.target = b""
        self.d_data = b""
        self.d_mtime = mtime
        self.d_mode = mode
        self.d_entries = {}
        self.d_kept = 0  # how much of d_data no truncation has cut off since
        self.label = label

    def flush(self):
        self.d_data = bytes(self.data)
        self.d_mtime = self.mtime
        self.d_mode = self.mode
        self.d_entries = dict(self.entries)
        self.d_kept = len(self.d_data)

    def flushed_bytes(self):
        """The metadata model's bytes: the flushed ones, zeros for the rest of the current size."""
        size = len(self.data)
        kept = self.d_data[:min(self.d_kept, size)]
        return kept + b"\0" * (size - len(kept))


def unhex(text):
    return bytes.fromhex(text)


def read_records(log_path):
    """The log's records as lists of fields; a W record gets its bytes as a last field."""
    records = []
    with open(log_path, "rb") as f:
        while True:
            line = f.readline()
            if not line:
                break
            if not line.endswith(b"\n"):
                raise SystemExit(f"replay: {log_path}: the last record is cut short")
            fields = line.decode("ascii").split()
            if fields[0] == "W":
                size = int(fields[3])
                data = f.read(size)
                if len(data) != size:
                    raise SystemExit(f"replay: {log_path}: a write's bytes are cut short")
                fields.append(data)
            records.append(fields)
    bad = [r[1] for r in records if r[0] == "Z"]
    if bad:
        raise SystemExit("replay: the run used calls the model does not cover: " + ", ".join(sorted(set(bad))))
    return records


class World:
    """The objects of one run, by the inode numbers the recorder saw."""

    def __init__(self, snap):
        with open(os.path.join(snap, "index.json")) as f:
            index = json.load(f)
        self.by_ino = {}
        self.root = None
        self.folder = index["folder"]
        self.root_ino = None
        tree = os.path.join(snap, "tree")
        ino_of = {item["path"]: item["ino"] for item in index["entries"]}
        for item in index["entries"]:
            rel = item["path"]
            full = os.path.join(tree, rel) if rel else tree
            # A second hard link names the object the first one made.
            obj = self.by_ino.get(item["ino"]) if item["kind"] == "f" else None
            if obj is None:
                obj = Obj(item["kind"], item["mtime"], item["mode"], rel)
                if obj.kind == "f":
                    with open(full, "rb") as f:
                        obj.data = bytearray(f.read())
            if obj.kind == "l":
                obj.target = os.fsencode(os.readlink(full))
            self.by_ino[item["ino"]] = obj
            if rel:
                parent = self.by_ino[ino_of[os.path.dirname(rel)]]
                parent.entries[os.fsencode(os.path.basename(rel))] = obj
            else:
                self.root, self.root_ino = obj, item["ino"]
        for obj in self.by_ino.values():
            obj.flush()

    def obj(self, ino):
        found = self.by_ino.get(int(ino))
        if found is None:
            raise SystemExit(f"replay: the log names inode {ino}, which neither the snapshot nor the log made")
        return found

    def new(self, ino, kind, mtime, mode, folder, name):
        obj = Obj(kind, mtime, mode, (folder.label + "/" if folder.label else "") + name.decode(errors="replace"))
        self.by_ino[int(ino)] = obj
        return obj

    def apply(self, r):
        op = r[0]
        if op == "H":
            if int(r[2]) != self.root_ino:
                raise SystemExit("replay: the log was recorded on another folder than the snapshot's")
            return
        if op == "C":
            folder, name = self.obj(r[1]), unhex(r[2])
            folder.entries[name] = self.new(r[3], "f", int(r[4]), int(r[5], 8), folder, name)
        elif op == "M":
            folder, name = self.obj(r[1]), unhex(r[2])
            folder.entries[name] = self.new(r[3], "d", int(r[4]), int(r[5], 8), folder, name)
        elif op == "Y":
            folder, name = self.obj(r[1]), unhex(r[2])
            link = self.new(r[3], "l", 0, 0o777, folder, name)
            link.target = unhex(r[4])
            folder.entries[name] = link
        elif op == "L":
            self.obj(r[1]).entries[unhex(r[2])] = self.obj(r[3])
        elif op == "T":
            obj = self.obj(r[1])
            size = int(r[2])
            del obj.data[size:]
            obj.data.extend(b"\0" * (size - len(obj.data)))
            obj.d_kept = min(obj.d_kept, size)
            obj.mtime = int(r[3])
        elif op == "W":
            obj = self.obj(r[1])
            off, data = int(r[2]), r[5]
            if len(obj.data) < off:
                obj.data.extend(b"\0" * (off - len(obj.data)))
            obj.data[off:off + len(data)] = data
            obj.mtime = int(r[4])
        elif op == "R":
            src, sname, dst, dname = self.obj(r[1]), unhex(r[2]), self.obj(r[3]), unhex(r[4])
            moved = src.entries.pop(sname, None)
            if moved is None:
                raise SystemExit(f"replay: a rename from {src.label}/{sname!r}, which the model does not hold")
            dst.entries[dname] = moved
            moved.label = (dst.label + "/" if dst.label else "") + dname.decode(errors="replace")
        elif op in ("U", "D"):
            self.obj(r[1]).entries.pop(unhex(r[2]), None)
        elif op in ("S", "F"):
            obj = self.obj(r[1])
            obj.mtime = int(r[4])
            obj.mode = int(r[5], 8)
            obj.flush()
        elif op == "G":
            for obj in self.by_ino.values():
                obj.flush()
        elif op == "A":
            self.obj(r[1]).mode = int(r[2], 8)
        elif op == "X":
            self.obj(r[1]).mtime = int(r[2])
        else:
            raise SystemExit(f"replay: unknown record {op}")


def is_flush(r):
    return r[0] in ("S", "F", "G")


def cut_index(records, k):
    """How many records a cut right after the k-th flush keeps (k=None: the last flush)."""
    if k is None:
        k = sum(1 for r in records if is_flush(r))
    if k == 0:
        for i, r in enumerate(records):
            if is_flush(r):
                return i
        return len(records)
    seen = 0
    for i, r in enumerate(records):
        if is_flush(r):
            seen += 1
            if seen == k:
                return i + 1
    raise SystemExit(f"replay: the log has only {seen} flushes, not {k}")


def materialise(world, out, model):
    """Writes what the root reaches, as the model says, to OUT."""
    written = {}  # id(obj) -> path, for hard links
    durable = model == "worst"

    def place(obj, path, depth):
        data = obj.d_data if durable else obj.flushed_bytes() if model == "metadata" else bytes(obj.data)
        mtime = obj.d_mtime if durable else obj.mtime
        mode = obj.d_mode if durable else obj.mode
        if obj.kind == "l":
            os.symlink(obj.target, path)
            return
        if obj.kind == "f":
            if id(obj) in written:
                os.link(written[id(obj)], path)
                return
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, mode)
            os.utime(path, ns=(mtime, mtime))
            written[id(obj)] = path
            return
        if depth > 64:
            raise SystemExit("replay: folders nest too deep (a folder reached from inside itself?)")
        os.mkdir(path)
        entries = obj.d_entries if durable else obj.entries
        for name in sorted(entries):
            place(entries[name], os.path.join(path, os.fsdecode(name)), depth + 1)
        os.chmod(path, mode)

    if os.path.lexists(out):
        shutil.rmtree(out)
    place(world.root, out, 0)


def cmd_snapshot(args):
    folder = os.path.abspath(args.folder)
    tree = os.path.join(args.snap, "tree")
    if os.path.lexists(args.snap):
        shutil.rmtree(args.snap)
    os.makedirs(args.snap)
    shutil.copytree(folder, tree, symlinks=True, copy_function=shutil.copy2)
    entries = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        rel_base = os.path.relpath(base, folder)
        rel_base = "" if rel_base == "." else rel_base
        if not rel_base:
            st = os.lstat(base)
            entries.append({"path": "", "ino": st.st_ino, "kind": "d", "mtime": st.st_mtime_ns,
                            "mode": stat.S_IMODE(st.st_mode)})
        for name in sorted(dirs + files):
            full = os.path.join(base, name)
            st = os.lstat(full)
            kind = "l" if stat.S_ISLNK(st.st_mode) else "d" if stat.S_ISDIR(st.st_mode) else "f"
            entries.append({"path": os.path.join(rel_base, name) if rel_base else name, "ino": st.st_ino,
                            "kind": kind, "mtime": st.st_mtime_ns, "mode": stat.S_IMODE(st.st_mode)})
    # Hard links inside the snapshot share an inode: the index must name one object for them.
    with open(os.path.join(args.snap, "index.json"), "w") as f:
        json.dump({"folder": folder, "entries": entries}, f, indent=0)


def cmd_points(args):
    """One line per cut point: K, the record that ends it, and what it flushed."""
    world = World(args.snap)
    records = read_records(args.log)
    k = 0
    print(f"0\t-\tstart")
    for i, r in enumerate(records):
        world.apply(r)
        if is_flush(r):
            k += 1
            if r[0] == "G":
                what = "sync"
            else:
                obj = world.obj(r[1])
                # Folders end in "/"; the recorded folder itself is named by its own name.
                name = obj.label if obj is not world.root else os.path.basename(world.folder)
                what = ("fsync " if r[0] == "S" else "fdatasync ") + name + ("/" if r[2] == "d" else "")
            print(f"{k}\t{i}\t{what}")


def cmd_build(args):
    world = World(args.snap)
    records = read_records(args.log)
    keep = len(records) if args.exit else cut_index(records, args.cut)
    for r in records[:keep]:
        world.apply(r)
    materialise(world, args.out, "ordered" if args.exit else args.model)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("snapshot")
    p.add_argument("folder")
    p.add_argument("snap")
    p.set_defaults(run=cmd_snapshot)
    p = sub.add_parser("points")
    p.add_argument("snap")
    p.add_argument("log")
    p.set_defaults(run=cmd_points)
    p = sub.add_parser("build")
    p.add_argument("snap")
    p.add_argument("log")
    p.add_argument("out")
    p.add_argument("--model", choices=("worst", "ordered", "metadata"), default="worst")
    p.add_argument("--cut", type=int, default=None)
    p.add_argument("--exit", action="store_true")
    p.set_defaults(run=cmd_build)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
