#!/usr/bin/env python3
"""Uploads a server folder made by vrn-publish to a remote host, in the order that keeps the live
host consistent for the launchers that read it meanwhile, and that a kill at any moment or a
second run cannot break.

    tools/release/upload.py [--dry-run] --pub KEY.pem [--pub KEY.pem] [--force] [--take-lock] SERVER_DIR REMOTE

REMOTE is any rclone remote path: a web host over WebDAV or SFTP, S3 and its kin, a CDN's origin
("myhost:embers", or a connection string such as ":webdav,url='https://host/dav/':embers"). The
remote's settings come from rclone's own configuration (rclone config, or RCLONE_* variables).

--pub names the launchers' trusted public keys; an upload needs at least one (a dry run checks
the signature only when given one), because it checks with them every signature it sends and
every manifest pair it puts back.

Before any request, the folder must be whole: every .zst its manifest names, with its size; every
file of f/ must hash to its name (the SHA-256 of its bytes), so a damaged local copy is refused
by its name; the signature must verify the manifest. Files whose names vrn-publish never gives
(the temporaries of a publish that was stopped, "*.tmp-XXXXXX" and the like) are never sent.

Then, on the remote: a lock file (upload.lock, with a token of this run), so that a second upload
to the same host is refused while one runs; it is read back after writing, checked again before
the manifest is sent, and removed at the end, also when the upload fails or is stopped with
Ctrl-C, SIGTERM or SIGHUP. An upload killed outright (SIGKILL, a machine that went down) leaves
it: the next run is refused with the lock's content, and --take-lock, once no other upload runs,
takes it over.

Reading the remote: only rclone's "not found" answers (exit 3, directory not found, or 4, file not
found) mean a file or folder is missing; any other failure stops the upload, with nothing changed
but the lock, which is removed again.

The order:
  1. the remote's manifest pair. If manifest.txt.sig does not verify manifest.txt (an upload killed
     between the two), it is completed first: the signature under the remote manifest's hash
     (from this folder or the remote's semnaturi/), checked with the keys, becomes
     manifest.txt.sig. A remote manifest with a higher sequence than the folder's is refused as a
     rollback, which launchers that installed it would refuse (--force sends it anyway). A good
     pair whose signature is not yet under its hash in semnaturi/ (a host published by an older
     tool) gets it there, so that any later half-replaced pair can be completed from the host alone;
  2. every file of f/ that the remote lacks, or has with another size, or with another SHA-256
     where the remote lists one (a local folder, SFTP with a shell; WebDAV lists none, and a file
     of the right size is not read back). Contents and patches are named by their hash, so one
     of the right size and hash is never sent again. A year-long, immutable cache lifetime where
     the remote takes headers;
  3. a check that the remote now holds every .zst the manifest names, with its size; without it
     nothing further is sent;
  4. semnaturi/ (each manifest's signature, named by the SHA-256 of the manifest's bytes, which
     launchers fetch before manifest.txt.sig): the files the remote lacks or has with another size,
     and the current manifest's unless the remote holds it byte for byte (from manifest.txt.sig
     when the folder has no semnaturi/, made by an older vrn-publish), immutable like f/; then a
     check that the remote holds the current one, without which nothing further is sent;
  5. istoric/ (the publisher's history, which vrn-publish makes patches from): the files the
     remote lacks or has with another size, and the current version's entry;
  6. the manifest, then the signature, with "Cache-Control: no-cache" where the remote takes
     headers. Each replaces the old one in one upload (web hosts and object stores give a file
     its new content at once when its upload ends), and the signature, 384 bytes, comes last, so
     that the host serves a new manifest beside the old signature only for the moment that small
     upload takes. Launchers read the signature under the new manifest's hash, already in place;
     one that knows only manifest.txt.sig and meets the pair in that moment fetches it again a few
     seconds later. (A rename on the remote would not be shorter: rclone deletes a WebDAV target
     before it moves a file onto it, which leaves no file at all for a moment.) Skipped when the
     remote already has both, byte for byte.
Nothing on the remote is ever deleted but the lock: launchers in the middle of an update still
fetch what the previous manifest names. Should the upload fail or be stopped once the manifest is
on its way, the pair is made whole before it ends: the remote manifest's own signature, found by
its hash and checked with the keys, is put beside it; failing that, the previous pair, which
verified, goes back (or, on a host that had none, the new manifest is taken away). After any
failure, or a kill, run the same command again: it completes what is missing.

--dry-run lists what would be sent, and sends nothing (not even the lock).

Exit codes: 0 done, 1 refused, failed or stopped (what was not sent is named), 2 usage.
rclone is a separate program here, so this is a script beside vrn-publish: the transfers, retries
and remote kinds are all rclone's, and the tool itself needs no network code.
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import time

PAIR = ("manifest.txt", "manifest.txt.sig")  # the order in which they are sent
LOCK = "upload.lock"
IMMUTABLE = "Cache-Control: public, max-age=31536000, immutable"
FRESH = "Cache-Control: no-cache"
SIGNATURES = "semnaturi"
# The names vrn-publish gives; never its temporaries ("<name>.tmp-XXXXXX").
CONTENT_NAME = re.compile(r"^([0-9a-f]{64})\.zst$")
SIGNATURE_NAME = re.compile(r"^[0-9a-f]{64}\.sig$")
HISTORY_NAME = re.compile(r"^manifest-\d+\.txt$")
NOT_FOUND = (3, 4)  # rclone's "directory not found" and "file not found"
STOPS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name))
# Tests stop the upload at a named step: it says so and waits there for the test's signal.
TEST_PAUSE = os.environ.get("VRN_UPLOAD_TEST_PAUSE", "")


class Failed(Exception):
    pass


class Stopped(BaseException):
    """A signal asked the upload to stop; BaseException, so that nothing on the way takes it for
    a failure of its own."""


def on_signal(number, _frame):
    raise Stopped(signal.Signals(number).name)


def pause_for_test(step):
    if TEST_PAUSE == step:
        print(f"upload: paused after {step} for the test", flush=True)
        while True:
            signal.pause()


def remote_path(remote, *parts):
    base = remote if remote.endswith(":") else remote.rstrip("/") + "/"
    return base + "/".join(parts)


def rclone(*args, capture=False, may_be_missing=False, binary=False, while_running=None):
    """Runs rclone; its standard output when capture. "Not found" (exit 3 or 4) gives None with
    may_be_missing; any other failure raises Failed. A stop while it runs ends rclone too."""
    process = subprocess.Popen(["rclone", *args], stdout=subprocess.PIPE if capture else None,
                               stderr=subprocess.PIPE, text=not binary)
    try:
        if while_running:
            while_running()
        out, err = process.communicate()
    except BaseException:
        process.kill()
        process.wait()
        raise
    if process.returncode in NOT_FOUND and may_be_missing:
        return None
    if process.returncode != 0:
        err = err.decode(errors="replace") if binary else err
        raise Failed(f"rclone {args[0]} {args[-1]} failed (exit {process.returncode}): {err.strip()[-2000:]}")
    return out if capture else ""


def remote_files(folder, hashes=False):
    """{name: (size, sha256 or None)} of the files directly in a remote folder; empty when it does
    not exist. The SHA-256 only where the remote lists one with its files."""
    listing = rclone("lsjson", "--files-only", *(["--hash-type", "sha256"] if hashes else []), folder,
                     capture=True, may_be_missing=True)
    return {e["Name"]: (e["Size"], (e.get("Hashes") or {}).get("sha256") or None)
            for e in json.loads(listing or "[]")}


def remote_bytes(remote, name):
    """The bytes of a file of the remote (a path below it), or None when it is not there."""
    return rclone("cat", remote_path(remote, name), capture=True, may_be_missing=True, binary=True)


def put_bytes(remote, name, data, header, while_running=None):
    """One file of the remote replaced by `data` in one upload. --ignore-times: a new signature has
    the old one's size, and WebDAV keeps no times rclone could compare, so rclone would take the
    two for the same file."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "file")
        with open(path, "wb") as f:
            f.write(data)
        rclone("copyto", "--ignore-times", "--header-upload", header, path, remote_path(remote, name),
               while_running=while_running)


def named_files(manifest):
    """{f/ file name: size} of every .zst the manifest names: the last two words of its
    "launcher", "fisier" and "petic" lines."""
    named = {}
    for line in manifest.decode("utf-8", errors="replace").split("\n"):
        words = line.rstrip("\r").split(" ")
        if words[0] in ("launcher", "fisier", "petic") and len(words) >= 5 and words[-1].isdigit():
            named[words[-2] + ".zst"] = int(words[-1])
    return named


def local_files(folder, pattern):
    """{name: size} of the files of a local folder whose names vrn-publish gives, and the names of
    the others (temporaries), which are never sent."""
    if not os.path.isdir(folder):
        return {}, []
    entries = [e for e in os.scandir(folder) if e.is_file() and not e.name.startswith(".")]
    return ({e.name: e.stat().st_size for e in entries if pattern.match(e.name)},
            sorted(e.name for e in entries if not pattern.match(e.name)))


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def read_local(server_dir, name):
    with open(os.path.join(server_dir, name), "rb") as f:
        return f.read()


def sequence(manifest):
    found = re.search(rb"^secventa (\d+)\r?$", manifest or b"", re.MULTILINE)
    return int(found.group(1)) if found else None


def verifies(manifest, signature, keys):
    """Whether the signature verifies the manifest with one of the public keys (RSA, PKCS#1 v1.5,
    SHA-256: what the launcher checks)."""
    if manifest is None or signature is None:
        return False
    with tempfile.TemporaryDirectory() as folder:
        for name, data in (("m", manifest), ("s", signature)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        for key in keys:
            result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key, "-signature",
                                     os.path.join(folder, "s"), os.path.join(folder, "m")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if result.returncode == 0:
                return True
    return False


def hash_name(manifest):
    """The name in semnaturi/ of a manifest's own signature."""
    return hashlib.sha256(manifest).hexdigest() + ".sig"


class Run:
    """What an upload knows that its end, however it comes, needs: the remote, the keys, the
    signatures it can vouch for, the pair that verified before the manifest was replaced, and
    its lock."""

    def __init__(self, remote, keys):
        self.remote, self.keys = remote, keys
        self.signatures = {}  # name in semnaturi/ -> bytes, from the local folder
        self.previous = None  # (manifest, signature) the remote served and that verified; None: none
        self.had_pair = None  # whether the remote had a manifest before; None: not read yet
        self.lock = None  # the lock file's bytes, once written
        self.changed = False  # whether anything but the lock was sent
        self.pair_touched = False  # whether a file of the pair may have been replaced


def settle_pair(run, dry_run=False):
    """Makes the remote's manifest pair one that verifies, if it is not: the remote manifest's own
    signature, found by its hash here or on the remote, becomes manifest.txt.sig; failing that the
    previous pair goes back (or, when there was none, the manifest is taken away). Returns what
    was found or done, in words ("does not verify" when none of it could be done); raises Failed
    when the remote cannot be read or written."""
    manifest, signature = (remote_bytes(run.remote, name) for name in PAIR)
    if manifest is None and signature is None:
        return "none"
    if verifies(manifest, signature, run.keys):
        return "good"
    if manifest is not None:
        name = hash_name(manifest)
        for found in (run.signatures.get(name), lambda: remote_bytes(run.remote, SIGNATURES + "/" + name)):
            found = found() if callable(found) else found
            if verifies(manifest, found, run.keys):
                if dry_run:
                    return f"would be completed with {SIGNATURES}/{name}"
                run.changed = run.pair_touched = True
                put_bytes(run.remote, "manifest.txt.sig", found, FRESH)
                if remote_bytes(run.remote, "manifest.txt.sig") != found:
                    raise Failed("the remote does not hold manifest.txt.sig as sent")
                return f"completed with {SIGNATURES}/{name}"
    if dry_run:
        return "does not verify"
    if run.previous:
        run.changed = run.pair_touched = True
        for name, data in zip(PAIR, run.previous):
            put_bytes(run.remote, name, data, FRESH)
        if tuple(remote_bytes(run.remote, name) for name in PAIR) != run.previous:
            raise Failed("the remote does not hold the previous manifest and signature as sent")
        return "put back to the previous pair"
    if run.had_pair is False and manifest is not None:
        run.changed = run.pair_touched = True
        rclone("deletefile", remote_path(run.remote, "manifest.txt"))
        return "taken away (the host had no manifest before)"
    return "does not verify"


def take_lock(run, server_dir, take_over):
    held = remote_bytes(run.remote, LOCK)
    if held is not None and not take_over:
        text = held.decode(errors="replace").strip().replace("\n", "; ")
        raise Failed(f"another upload holds the remote's {LOCK} ({text}). If none runs (one that was killed, "
                     "or a machine that went down), run the same command again with --take-lock")
    if held is not None:
        print(f"upload: taking over the remote's {LOCK}: {held.decode(errors='replace').strip()}", flush=True)
    lock = (f"token {secrets.token_hex(16)}\nhost {socket.gethostname()}\npid {os.getpid()}\n"
            f"started {datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M:%S UTC')}\n"
            f"folder {os.path.abspath(server_dir)}\n").encode()
    put_bytes(run.remote, LOCK, lock, FRESH)
    run.lock = lock
    check_lock(run)


def check_lock(run):
    if remote_bytes(run.remote, LOCK) != run.lock:
        run.lock = None  # another upload's now: not ours to remove
        raise Failed(f"another upload took the remote's {LOCK} at the same time; this one stops")


def release_lock(run):
    if run.lock is not None and remote_bytes(run.remote, LOCK) == run.lock:
        rclone("deletefile", remote_path(run.remote, LOCK))
    run.lock = None


def send_list(server_dir, sub, remote, names, header):
    """Sends exactly `names` of SERVER_DIR/sub to REMOTE/sub, even those rclone would take for the
    same file (--ignore-times: what to send was decided here)."""
    if not names:
        return
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as listing:
        listing.write("".join(name + "\n" for name in sorted(names)))
    try:
        rclone("copy", "--files-from", listing.name, "--no-traverse", "--ignore-times", os.path.join(server_dir, sub),
               remote_path(remote, sub), *(["--header-upload", header] if header else []))
    finally:
        os.unlink(listing.name)


def check_folder(server_dir, keys):
    """Everything about the local folder, before any request: {f/ name: size}, {semnaturi/ name:
    bytes}, {istoric/ name: size}, the manifest."""
    for name in (*PAIR, "f"):
        if not os.path.exists(os.path.join(server_dir, name)):
            raise Failed(f"{server_dir} is not a folder made by vrn-publish: {name} is missing")
    manifest, signature = (read_local(server_dir, name) for name in PAIR)
    if keys and not verifies(manifest, signature, keys):
        raise Failed(f"{server_dir}/manifest.txt.sig does not verify the manifest with any of the keys given: "
                     "launchers would refuse it (a publish stopped half-way, or another key)")
    skipped = []
    local, others = local_files(os.path.join(server_dir, "f"), CONTENT_NAME)
    skipped += ["f/" + n for n in others]
    for name, size in sorted(named_files(manifest).items()):
        if local.get(name) != size:
            raise Failed(f"{server_dir} is not a whole publication: f/{name} is "
                         f"{'missing' if name not in local else f'{local[name]} bytes, not {size}'}")
    for name in sorted(local):
        digest = file_sha256(os.path.join(server_dir, "f", name))
        if digest + ".zst" != name:
            raise Failed(f"{server_dir}/f/{name} is damaged: its bytes hash to {digest}, not to its name "
                         "(publish again, or copy the file again from where it was made)")
    sizes, others = local_files(os.path.join(server_dir, SIGNATURES), SIGNATURE_NAME)
    skipped += [SIGNATURES + "/" + n for n in others]
    signatures = {n: read_local(server_dir, SIGNATURES + "/" + n) for n in sizes}
    own = hash_name(manifest)
    if os.path.isdir(os.path.join(server_dir, SIGNATURES)) and own not in signatures:
        raise Failed(f"{server_dir} is not a whole publication: {SIGNATURES}/{own}, the signature under the "
                     "manifest's hash, is missing")
    if signatures.get(own, signature) != signature:
        raise Failed(f"{server_dir}/{SIGNATURES}/{own} is not manifest.txt.sig: a publish stopped half-way?")
    signatures[own] = signature  # a folder of an older vrn-publish has none: sent from manifest.txt.sig
    history, others = local_files(os.path.join(server_dir, "istoric"), HISTORY_NAME)
    skipped += ["istoric/" + n for n in others]
    if skipped:
        print(f"upload: not sending {len(skipped)} files that are no part of a publication (a publish that was "
              f"stopped leaves them): {', '.join(skipped[:5])}{' …' if len(skipped) > 5 else ''}", flush=True)
    return local, signatures, history, manifest


def upload(run, server_dir, dry_run, force, take_over):
    remote = run.remote
    local, signatures, history, manifest = check_folder(server_dir, run.keys)
    run.signatures = signatures
    named = named_files(manifest)
    own = hash_name(manifest)

    if dry_run:
        held = remote_bytes(remote, LOCK)
        if held is not None:
            print(f"upload (dry run): the remote's {LOCK} is held ({held.decode(errors='replace').strip()}); "
                  f"an upload would be refused{' unless --take-lock is given' if not take_over else ''}")
    else:
        take_lock(run, server_dir, take_over)
    # The pair first: a pair left half-replaced by a killed upload is completed before anything else.
    state = settle_pair(run, dry_run)
    if state not in ("none", "good"):
        print(f"upload: the remote's manifest.txt.sig did not verify its manifest.txt (an upload stopped "
              f"between the two); the pair {state}", flush=True)
    old_pair = tuple(remote_bytes(remote, name) for name in PAIR)
    run.had_pair = old_pair[0] is not None
    if verifies(*old_pair, run.keys):
        run.previous = old_pair
    pair_needed = old_pair != (manifest, signatures[own])
    ours, theirs = sequence(manifest), sequence(old_pair[0])
    if pair_needed and theirs is not None and (ours is None or ours < theirs) and not force:
        raise Failed(f"the remote's manifest has sequence {theirs}, higher than this folder's {ours}: launchers "
                     "that installed it would refuse this one as older (--force sends it anyway)")

    on_remote = remote_files(remote_path(remote, "f"), hashes=True)
    # The name is the content's hash: a remote file is wrong when its size is, or its hash where listed.
    to_send = sorted(n for n, size in local.items()
                     if n not in on_remote or on_remote[n][0] != size or on_remote[n][1] not in (None, n[:64]))
    signatures_on_remote = remote_files(remote_path(remote, SIGNATURES))
    signatures_to_send = sorted(n for n, s in signatures.items()
                                if n not in signatures_on_remote or signatures_on_remote[n][0] != len(s))
    if own not in signatures_to_send and remote_bytes(remote, SIGNATURES + "/" + own) != signatures[own]:
        signatures_to_send.append(own)  # signed again with another key: same size, other bytes
    saved = None
    if run.previous and hash_name(run.previous[0]) not in signatures_on_remote and \
            hash_name(run.previous[0]) not in signatures:
        saved = hash_name(run.previous[0])  # a host of an older tool: its pair kept under the hash too
    history_on_remote = remote_files(remote_path(remote, "istoric")) if history else {}
    history_to_send = sorted(n for n, s in history.items() if history_on_remote.get(n, (None,))[0] != s)
    current = f"manifest-{ours}.txt"
    if pair_needed and current in history and current not in history_to_send:
        history_to_send.append(current)  # the same sequence published again rewrites its entry
    sending = sum(local[n] for n in to_send)

    if dry_run:
        for name in to_send:
            print(f"would send f/{name} ({local[name]} bytes)")
        for name in sorted(signatures_to_send + ([saved] if saved else [])):
            print(f"would send {SIGNATURES}/{name} ({len(signatures.get(name) or run.previous[1])} bytes)")
        for name in history_to_send:
            print(f"would send istoric/{name} ({history[name]} bytes)")
        for name in PAIR if pair_needed else ():
            print(f"would send {name} ({os.path.getsize(os.path.join(server_dir, name))} bytes)")
        print(f"upload (dry run): {len(to_send)} files of f/ to send ({sending} bytes), "
              f"{len(local) - len(to_send)} already there; "
              f"{'the manifest and its signature last' if pair_needed else 'the remote has this manifest already'}")
        return

    started = time.monotonic()
    run.changed = True
    if saved:
        put_bytes(remote, SIGNATURES + "/" + saved, run.previous[1], IMMUTABLE)
        print(f"upload: the remote's current signature kept as {SIGNATURES}/{saved} too", flush=True)
    send_list(server_dir, "f", remote, to_send, IMMUTABLE)
    print(f"upload: f/: {len(to_send)} files sent ({sending} bytes), {len(local) - len(to_send)} already there",
          flush=True)
    pause_for_test("f")
    # The manifest goes up only once the remote holds everything it names.
    after = remote_files(remote_path(remote, "f"), hashes=True)
    wrong = sorted(n for n, size in named.items() if n not in after or after[n][0] != size or
                   after[n][1] not in (None, n[:64]))
    if wrong:
        raise Failed(f"the remote lacks {len(wrong)} files the manifest names after the upload (f/{wrong[0]} …); "
                     "the manifest was not sent")
    # The signature under the manifest's hash before the manifest: a launcher that reads the new
    # manifest finds it, and so does a run that completes a pair this one leaves half-replaced.
    for name in signatures_to_send:
        put_bytes(remote, SIGNATURES + "/" + name, signatures[name], IMMUTABLE)
    if remote_bytes(remote, SIGNATURES + "/" + own) != signatures[own]:
        raise Failed(f"the remote does not hold {SIGNATURES}/{own} as sent; the manifest was not sent")
    send_list(server_dir, "istoric", remote, history_to_send, None)
    print(f"upload: {len(signatures_to_send)} files of {SIGNATURES}/ and {len(history_to_send)} of istoric/ sent",
          flush=True)
    pause_for_test("istoric")
    if not pair_needed:
        print("upload: the remote already has this manifest and its signature")
        return
    check_lock(run)
    gap = float(os.environ.get("VRN_UPLOAD_PAIR_GAP") or 0)  # tests widen the moment between the two
    run.pair_touched = True
    put_bytes(remote, "manifest.txt", manifest, FRESH)
    pause_for_test("manifest")
    if gap:
        time.sleep(gap)
    put_bytes(remote, "manifest.txt.sig", signatures[own], FRESH,
              while_running=lambda: pause_for_test("signature"))
    if tuple(remote_bytes(remote, name) for name in PAIR) != (manifest, signatures[own]):
        raise Failed("the remote's manifest and signature are not the ones sent: another upload ran at the same time?")
    print(f"upload: manifest.txt and manifest.txt.sig in place; {time.monotonic() - started:.1f} s")


def hold_signals():
    for number in STOPS:
        signal.signal(number, signal.SIG_IGN)


def finish(run, why):
    """After a failure or a stop: the pair made whole, then the lock removed. Signals wait meanwhile."""
    hold_signals()
    notes = []
    if not run.changed:
        notes.append("nothing on the remote was changed")
    if run.pair_touched:
        try:
            state = settle_pair(run)
            notes.append({"good": "the remote's manifest and signature match", "none": "the remote has no manifest, "
                          "as before"}.get(state, f"the remote's manifest pair was {state}"))
            if state == "does not verify":
                notes[-1] = ("THE REMOTE NOW SERVES A MANIFEST WITHOUT ITS SIGNATURE, which launchers that read only "
                             "manifest.txt.sig refuse: run the same command again at once")
        except Failed as error:
            notes.append(f"THE REMOTE'S MANIFEST PAIR MAY NOT MATCH ({error}): run the same command again at once")
    try:
        release_lock(run)
    except Failed as error:
        notes.append(f"the remote's {LOCK} could not be removed ({error}): the next run needs --take-lock")
    return f"{why}; " + "; ".join(notes + ["run the same command again to go on"])


def main():
    parser = argparse.ArgumentParser(prog="upload.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--dry-run", action="store_true")
    parser.add_argument("--pub", action="append", default=[], metavar="KEY.pem")
    parser.add_argument("--force", action="store_true")
    parser.add_argument("--take-lock", action="store_true")
    parser.add_argument("server_dir")
    parser.add_argument("remote")
    args = parser.parse_args()
    if ":" not in args.remote:
        parser.error(f"REMOTE must be an rclone remote path (NAME:PATH or :BACKEND,...:PATH), not '{args.remote}'")
    if not args.pub and not args.dry_run:
        parser.error("--pub KEY.pem is needed: the launchers' trusted public key (or two), with which the upload "
                     "checks the signature it sends and any manifest pair it puts back")
    if subprocess.run(["sh", "-c", "command -v rclone"], stdout=subprocess.DEVNULL).returncode != 0:
        print("upload: rclone is needed (tools/dev/install-deps.sh installs it)", file=sys.stderr)
        return 1
    run = Run(args.remote, args.pub)
    for number in STOPS:
        # A signal the caller ignores stays ignored: under nohup a dropped session is no stop.
        if signal.getsignal(number) is not signal.SIG_IGN:
            signal.signal(number, on_signal)
    try:
        upload(run, args.server_dir, args.dry_run, args.force, args.take_lock)
    except Failed as error:
        print(f"upload: {finish(run, str(error))}", file=sys.stderr)
        return 1
    except Stopped as stop:
        print(f"upload: {finish(run, f'stopped by {stop} before it ended')}", file=sys.stderr)
        return 1
    except Exception as error:  # noqa: BLE001 - whatever broke, the pair and the lock are seen to
        print(f"upload: {finish(run, f'{type(error).__name__}: {error}')}", file=sys.stderr)
        return 1
    hold_signals()  # the upload is done: only the lock remains to be removed
    try:
        release_lock(run)
    except Failed as error:
        print(f"upload: done, but the remote's {LOCK} could not be removed ({error}): the next run needs "
              "--take-lock", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
