#!/usr/bin/env python3
"""Uploads a server folder made by vrn-publish to a remote host, in the order that keeps the live
host consistent for the launchers that read it meanwhile.

    tools/release/upload.py [--dry-run] [--pub KEY.pem ...] [--force] SERVER_DIR REMOTE

REMOTE is any rclone remote path: a web host over WebDAV or SFTP, S3 and its kin, a CDN's origin
("myhost:embers", or a connection string such as ":webdav,url='https://host/dav/':embers"). The
remote's settings come from rclone's own configuration (rclone config, or RCLONE_* variables).

Before anything is sent, the folder must be whole (every .zst its manifest names, with its size),
its signature must verify with one of the --pub keys (the launchers' trusted public keys; without
--pub this is not checked), and the remote's manifest must not have a higher sequence than the
folder's, which launchers that installed it would refuse as a rollback (--force sends it anyway).

The order:
  1. every file of f/ that the remote does not have with the same size (contents and patches are
     named by their hash, so a file of the right size is never sent again; one of another size is
     a broken earlier upload and is replaced), with a year-long, immutable cache lifetime where
     the remote takes headers;
  2. a check that the remote now holds every .zst the manifest names, with its size; without it
     nothing further is sent;
  3. semnaturi/ (each manifest's signature, named by the SHA-256 of the manifest's bytes, which
     launchers fetch before manifest.txt.sig): the files the remote lacks or has with another
     size, and the current manifest's unless the remote holds it byte for byte, immutable like
     f/; then a check that the remote holds the current one, without which nothing further is
     sent. A folder published by an older tool has none, and is sent as before;
  4. istoric/ (the publisher's history, which vrn-publish makes patches from): the files the
     remote lacks or has with another size, and the current version's entry;
  5. the manifest, then the signature, with "Cache-Control: no-cache" where the remote takes
     headers. Each replaces the old one in one upload (web hosts and object stores give a file
     its new content at once when its upload ends), and the signature, 384 bytes, comes last, so
     that the host serves a new manifest beside the old signature only for the moment that small
     upload takes, whatever the manifest's size. Launchers read the signature under the new
     manifest's hash, already in place; one that knows only manifest.txt.sig and meets the pair
     in that moment fetches it again a few seconds later. (A rename on the remote would not be shorter: rclone
     deletes a WebDAV target before it moves a file onto it, which leaves no file at all for a
     moment.) Skipped when the remote already has both, byte for byte.
Nothing on the remote is ever deleted: launchers in the middle of an update still fetch what the
previous manifest names. Should the signature fail to arrive after the manifest, the remote's
previous manifest is put back, so that the host again serves a pair that matches.

--dry-run lists what would be sent, and sends nothing.

Exit codes: 0 done, 1 refused or failed (nothing after the failing step was sent), 2 usage.
rclone is a separate program here, so this is a script beside vrn-publish: the transfers, retries
and remote kinds are all rclone's, and the tool itself needs no network code.
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time

PAIR = ("manifest.txt", "manifest.txt.sig")  # the order in which they are sent
IMMUTABLE = "Cache-Control: public, max-age=31536000, immutable"
FRESH = "Cache-Control: no-cache"
SIGNATURES = "semnaturi"
SIGNATURE_NAME = re.compile(r"^[0-9a-f]{64}\.sig$")  # what vrn-publish names them; never its temporaries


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
        words = line.rstrip("\r").split(" ")
        if words[0] in ("launcher", "fisier", "petic") and len(words) >= 5 and words[-1].isdigit():
            named[words[-2] + ".zst"] = int(words[-1])
    return named


def local_sizes(folder):
    if not os.path.isdir(folder):
        return {}
    return {e.name: e.stat().st_size for e in os.scandir(folder) if e.is_file() and not e.name.startswith(".")}


def named_signature(manifest):
    """The name in semnaturi/ of the manifest's own signature."""
    return hashlib.sha256(manifest).hexdigest() + ".sig"


def remote_bytes(remote, name):
    """The bytes of a file of the remote (a path below it), or None when it cannot be read."""
    result = subprocess.run(["rclone", "cat", remote_path(remote, name)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    return result.stdout if result.returncode == 0 else None


def local_bytes(server_dir, name):
    with open(os.path.join(server_dir, name), "rb") as f:
        return f.read()


def sequence(manifest):
    found = re.search(rb"^secventa (\d+)\r?$", manifest or b"", re.MULTILINE)
    return int(found.group(1)) if found else None


def signed_by(server_dir, keys):
    """Whether the folder's signature verifies its manifest with one of the public keys (RSA,
    PKCS#1 v1.5, SHA-256: what the launcher checks)."""
    for key in keys:
        result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key, "-signature",
                                 os.path.join(server_dir, "manifest.txt.sig"), os.path.join(server_dir, "manifest.txt")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode == 0:
            return True
    return False


def send_list(server_dir, sub, remote, names, header, ignore_times=False):
    """Sends exactly `names` of SERVER_DIR/sub to REMOTE/sub; with ignore_times even those rclone
    would take for the same file (of the same size)."""
    if not names:
        return
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as listing:
        listing.write("".join(name + "\n" for name in sorted(names)))
    try:
        args = ["copy", "--files-from", listing.name, "--no-traverse", os.path.join(server_dir, sub),
                remote_path(remote, sub)]
        rclone(*args, *(["--header-upload", header] if header else []), *(["--ignore-times"] if ignore_times else []))
    finally:
        os.unlink(listing.name)


def send_file(folder, name, remote):
    # --ignore-times: a new signature has the old one's size, and WebDAV keeps no times rclone
    # could compare, so rclone would take the two for the same file.
    rclone("copyto", "--ignore-times", "--header-upload", FRESH, os.path.join(folder, name), remote_path(remote, name))


def upload(server_dir, remote, dry_run, keys, force):
    for name in (*PAIR, "f"):
        if not os.path.exists(os.path.join(server_dir, name)):
            raise Failed(f"{server_dir} is not a folder made by vrn-publish: {name} is missing")
    manifest = local_bytes(server_dir, "manifest.txt")
    if keys and not signed_by(server_dir, keys):
        raise Failed(f"{server_dir}/manifest.txt.sig does not verify the manifest with any of the keys given: "
                     "launchers would refuse it (a publish stopped half-way, or another key)")
    named = named_files(manifest)
    signatures = {n: s for n, s in local_sizes(os.path.join(server_dir, SIGNATURES)).items() if SIGNATURE_NAME.match(n)}
    own_signature = named_signature(manifest)
    if os.path.isdir(os.path.join(server_dir, SIGNATURES)) and own_signature not in signatures:
        raise Failed(f"{server_dir} is not a whole publication: {SIGNATURES}/{own_signature}, the signature under the "
                     "manifest's hash, is missing")
    if own_signature in signatures and local_bytes(server_dir, SIGNATURES + "/" + own_signature) != \
            local_bytes(server_dir, "manifest.txt.sig"):
        raise Failed(f"{server_dir}/{SIGNATURES}/{own_signature} is not manifest.txt.sig: a publish stopped half-way?")
    local = local_sizes(os.path.join(server_dir, "f"))
    for name, size in sorted(named.items()):
        if local.get(name) != size:
            raise Failed(f"{server_dir} is not a whole publication: f/{name} is "
                         f"{'missing' if name not in local else f'{local[name]} bytes, not {size}'}")

    on_remote = remote_sizes(remote_path(remote, "f"))
    to_send = sorted(name for name, size in local.items() if on_remote.get(name) != size)
    signatures_on_remote = remote_sizes(remote_path(remote, SIGNATURES)) if signatures else {}
    signatures_to_send = sorted(n for n, s in signatures.items() if signatures_on_remote.get(n) != s)
    if own_signature in signatures and own_signature not in signatures_to_send and \
            remote_bytes(remote, SIGNATURES + "/" + own_signature) != local_bytes(server_dir, SIGNATURES + "/" + own_signature):
        signatures_to_send.append(own_signature)  # signed again with another key: same size, other bytes
    history = local_sizes(os.path.join(server_dir, "istoric"))
    history_on_remote = remote_sizes(remote_path(remote, "istoric")) if history else {}
    history_to_send = sorted(n for n, s in history.items() if history_on_remote.get(n) != s)
    old_pair = {name: remote_bytes(remote, name) for name in PAIR}
    pair_needed = any(old_pair[name] != local_bytes(server_dir, name) for name in PAIR)
    ours, theirs = sequence(manifest), sequence(old_pair["manifest.txt"])
    if pair_needed and theirs is not None and (ours is None or ours < theirs) and not force:
        raise Failed(f"the remote's manifest has sequence {theirs}, higher than this folder's {ours}: launchers "
                     "that installed it would refuse this one as older (--force sends it anyway)")
    current = f"manifest-{ours}.txt"
    if pair_needed and current in history and current not in history_to_send:
        history_to_send.append(current)  # the same sequence published again rewrites its entry
    sending = sum(local[n] for n in to_send)

    if dry_run:
        for name in to_send:
            print(f"would send f/{name} ({local[name]} bytes)")
        for name in signatures_to_send:
            print(f"would send {SIGNATURES}/{name} ({signatures[name]} bytes)")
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
    # The signature under the manifest's hash before the manifest: a launcher that reads the new
    # manifest finds it.
    send_list(server_dir, SIGNATURES, remote, signatures_to_send, IMMUTABLE, ignore_times=True)
    if own_signature in signatures and remote_bytes(remote, SIGNATURES + "/" + own_signature) != \
            local_bytes(server_dir, SIGNATURES + "/" + own_signature):
        raise Failed(f"the remote does not hold {SIGNATURES}/{own_signature} as sent; the manifest was not sent")
    send_list(server_dir, "istoric", remote, history_to_send, None)
    if not pair_needed:
        print("upload: the remote already has this manifest and its signature")
        return
    gap = float(os.environ.get("VRN_UPLOAD_PAIR_GAP") or 0)  # tests widen the moment between the two
    send_file(server_dir, "manifest.txt", remote)
    if gap:
        time.sleep(gap)
    try:
        send_file(server_dir, "manifest.txt.sig", remote)
    except Failed as error:
        # The new manifest beside the old signature: no launcher accepts that pair. The previous
        # manifest goes back, so that the host serves a pair that matches until the next try.
        restored = False
        try:
            if old_pair["manifest.txt"] is None:  # the first upload: the host had no manifest before
                rclone("deletefile", remote_path(remote, "manifest.txt"))
            else:
                with tempfile.TemporaryDirectory() as folder:
                    with open(os.path.join(folder, "manifest.txt"), "wb") as f:
                        f.write(old_pair["manifest.txt"])
                    send_file(folder, "manifest.txt", remote)
            restored = True
        except Failed:
            pass
        raise Failed(f"{error}; " + ("the remote's previous manifest was put back, so it serves the previous "
                                     "version (or none, as before); run the upload again" if restored else
                                     "THE REMOTE NOW SERVES A MANIFEST WITHOUT ITS SIGNATURE, which launchers "
                                     "refuse: run the upload again at once"))
    if any(remote_bytes(remote, name) != local_bytes(server_dir, name) for name in PAIR):
        raise Failed("the remote's manifest and signature are not the ones sent: another upload ran at the same time?")
    print(f"upload: manifest.txt and manifest.txt.sig in place; {time.monotonic() - started:.1f} s")


def main():
    parser = argparse.ArgumentParser(prog="upload.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--dry-run", action="store_true")
    parser.add_argument("--pub", action="append", default=[], metavar="KEY.pem")
    parser.add_argument("--force", action="store_true")
    parser.add_argument("server_dir")
    parser.add_argument("remote")
    args = parser.parse_args()
    if ":" not in args.remote:
        parser.error(f"REMOTE must be an rclone remote path (NAME:PATH or :BACKEND,...:PATH), not '{args.remote}'")
    if subprocess.run(["sh", "-c", "command -v rclone"], stdout=subprocess.DEVNULL).returncode != 0:
        print("upload: rclone is needed (tools/dev/install-deps.sh installs it)", file=sys.stderr)
        return 1
    try:
        upload(args.server_dir, args.remote, args.dry_run, args.pub, args.force)
    except Failed as error:
        print(f"upload: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
