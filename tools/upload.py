#!/usr/bin/env python3
"""Uploads a server folder made by vrn-publish to a remote host, in the order that keeps the live
host consistent for the launchers that read it meanwhile.

    tools/upload.py [--dry-run] SERVER_DIR REMOTE

REMOTE is any rclone remote path: a web host over WebDAV or SFTP, S3 and its kin, a CDN's origin
("myhost:embers", or a connection string such as ":webdav,url='https://host/dav/':embers"). The
remote's settings come from rclone's own configuration (rclone config, or RCLONE_* variables).

The order:
  1. every file of f/ that the remote does not have with the same size (contents and patches are
     named by their hash, so a file of the right size is never sent again; one of another size is
     a broken earlier upload and is replaced), with a year-long, immutable cache lifetime where
     the remote takes headers;
  2. a check that the remote now holds every .zst the manifest names, with its size; without it
     nothing further is sent;
  3. istoric/ (the publisher's history, which vrn-publish makes patches from);
  4. the manifest, then the signature, with "Cache-Control: no-cache" where the remote takes
     headers. Each replaces the old one in one upload (web hosts and object stores give a file
     its new content at once when its upload ends), and the signature, 384 bytes, comes last, so
     that the host serves a new manifest beside the old signature only for the moment that small
     upload takes, whatever the manifest's size. A launcher that meets the pair in that moment
     fetches it again a few seconds later. (A rename on the remote would not be shorter: rclone
     deletes a WebDAV target before it moves a file onto it, which leaves no file at all for a
     moment.) Skipped when the remote already has both, byte for byte.
Nothing on the remote is ever deleted: launchers in the middle of an update still fetch what the
previous manifest names.

--dry-run lists what would be sent, and sends nothing.

Exit codes: 0 done, 1 refused or failed (nothing after the failing step was sent), 2 usage.
rclone is a separate program here, so this is a script beside vrn-publish: the transfers, retries
and remote kinds are all rclone's, and the tool itself needs no network code.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

PAIR = ("manifest.txt", "manifest.txt.sig")  # the order in which they are sent
IMMUTABLE = "Cache-Control: public, max-age=31536000, immutable"
FRESH = "Cache-Control: no-cache"


class Failed(Exception):
    pass


def remote_path(remote, *parts):
    base = remote if remote.endswith(":") else remote.rstrip("/") + "/"
    return base + "/".join(parts)


def rclone(*args, capture=False, may_be_missing=False):
    """Runs rclone; its standard output when capture. A remote folder that is not there yet
    (exit 3) gives None with may_be_missing."""
    result = subprocess.run(["rclone", *args], stdout=subprocess.PIPE if capture else None,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode == 3 and may_be_missing:
        return None
    if result.returncode != 0:
        raise Failed(f"rclone {args[0]} failed (exit {result.returncode}): {result.stderr.strip()[-2000:]}")
    return result.stdout if capture else ""


def remote_sizes(folder):
    """{name: size} of the files directly in a remote folder; empty when it does not exist."""
    listing = rclone("lsf", "--files-only", "--format", "sp", "--separator", "\t", folder, capture=True,
                     may_be_missing=True)
    sizes = {}
    for line in (listing or "").splitlines():
        size, _, name = line.partition("\t")
        if name:
            sizes[name] = int(size)
    return sizes


def named_files(manifest):
    """{f/ file name: size} of every .zst the manifest names: the last two words of its
    "launcher", "fisier" and "petic" lines."""
    named = {}
    for line in manifest.decode("utf-8", errors="replace").split("\n"):
        words = line.split(" ")
        if words[0] in ("launcher", "fisier", "petic") and len(words) >= 5 and words[-1].isdigit():
            named[words[-2] + ".zst"] = int(words[-1])
    return named


def local_sizes(folder):
    if not os.path.isdir(folder):
        return {}
    return {e.name: e.stat().st_size for e in os.scandir(folder) if e.is_file() and not e.name.startswith(".")}


def same_bytes_on_remote(server_dir, remote):
    """Whether the remote already holds the manifest and the signature, byte for byte."""
    for name in PAIR:
        result = subprocess.run(["rclone", "cat", remote_path(remote, name)], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        with open(os.path.join(server_dir, name), "rb") as f:
            if result.returncode != 0 or result.stdout != f.read():
                return False
    return True


def send_list(server_dir, sub, remote, names, header):
    """Sends exactly `names` of SERVER_DIR/sub to REMOTE/sub."""
    if not names:
        return
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as listing:
        listing.write("".join(name + "\n" for name in sorted(names)))
    try:
        args = ["copy", "--files-from", listing.name, "--no-traverse", os.path.join(server_dir, sub),
                remote_path(remote, sub)]
        rclone(*args, *(["--header-upload", header] if header else []))
    finally:
        os.unlink(listing.name)


def upload(server_dir, remote, dry_run):
    for name in (*PAIR, "f"):
        if not os.path.exists(os.path.join(server_dir, name)):
            raise Failed(f"{server_dir} is not a folder made by vrn-publish: {name} is missing")
    with open(os.path.join(server_dir, "manifest.txt"), "rb") as f:
        manifest = f.read()
    named = named_files(manifest)
    local = local_sizes(os.path.join(server_dir, "f"))
    for name, size in sorted(named.items()):
        if local.get(name) != size:
            raise Failed(f"{server_dir} is not a whole publication: f/{name} is "
                         f"{'missing' if name not in local else f'{local[name]} bytes, not {size}'}")

    on_remote = remote_sizes(remote_path(remote, "f"))
    to_send = sorted(name for name, size in local.items() if on_remote.get(name) != size)
    history = local_sizes(os.path.join(server_dir, "istoric"))
    history_on_remote = remote_sizes(remote_path(remote, "istoric")) if history else {}
    history_to_send = sorted(n for n, s in history.items() if history_on_remote.get(n) != s)
    pair_needed = not same_bytes_on_remote(server_dir, remote)
    sending = sum(local[n] for n in to_send)

    if dry_run:
        for name in to_send:
            print(f"would send f/{name} ({local[name]} bytes)")
        for name in history_to_send:
            print(f"would send istoric/{name} ({history[name]} bytes)")
        for name in PAIR if pair_needed else ():
            print(f"would send {name} ({os.path.getsize(os.path.join(server_dir, name))} bytes)")
        print(f"upload (dry run): {len(to_send)} files of f/ to send ({sending} bytes), "
              f"{len(local) - len(to_send)} already there; "
              f"{'the manifest and its signature last' if pair_needed else 'the remote has this manifest already'}")
        return

    started = time.monotonic()
    send_list(server_dir, "f", remote, to_send, IMMUTABLE)
    print(f"upload: f/: {len(to_send)} files sent ({sending} bytes), {len(local) - len(to_send)} already there",
          flush=True)
    # The manifest goes up only once the remote holds everything it names.
    after = remote_sizes(remote_path(remote, "f"))
    wrong = sorted(name for name, size in named.items() if after.get(name) != size)
    if wrong:
        raise Failed(f"the remote lacks {len(wrong)} files the manifest names after the upload (f/{wrong[0]} …); "
                     "the manifest was not sent")
    send_list(server_dir, "istoric", remote, history_to_send, None)
    if not pair_needed:
        print("upload: the remote already has this manifest and its signature")
        return
    gap = float(os.environ.get("VRN_UPLOAD_PAIR_GAP") or 0)  # tests widen the moment between the two
    for i, name in enumerate(PAIR):
        if i and gap:
            time.sleep(gap)
        # --ignore-times: a new signature has the old one's size, and WebDAV keeps no times rclone
        # could compare, so rclone would take the two for the same file.
        rclone("copyto", "--ignore-times", "--header-upload", FRESH, os.path.join(server_dir, name),
               remote_path(remote, name))
    if not same_bytes_on_remote(server_dir, remote):
        raise Failed("the remote's manifest and signature are not the ones sent: another upload ran at the same time?")
    print(f"upload: manifest.txt and manifest.txt.sig in place; {time.monotonic() - started:.1f} s")


def main():
    parser = argparse.ArgumentParser(prog="upload.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--dry-run", action="store_true")
    parser.add_argument("server_dir")
    parser.add_argument("remote")
    args = parser.parse_args()
    if ":" not in args.remote:
        parser.error(f"REMOTE must be an rclone remote path (NAME:PATH or :BACKEND,...:PATH), not '{args.remote}'")
    if subprocess.run(["sh", "-c", "command -v rclone"], stdout=subprocess.DEVNULL).returncode != 0:
        print("upload: rclone is needed (tools/install-deps.sh installs it)", file=sys.stderr)
        return 1
    try:
        upload(args.server_dir, args.remote, args.dry_run)
    except Failed as error:
        print(f"upload: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
