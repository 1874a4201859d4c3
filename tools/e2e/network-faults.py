#!/usr/bin/env python3
"""The headless launcher against network faults, end to end.

    network-faults.py [--quick] [--jobs N] [--rows RE] BUILD_FOLDER

BUILD_FOLDER is a build of preset linux or linux-asan (vrn-launcher, tools/vrn-publish/vrn-publish,
and the publications in test-server/root/publications that the build makes). The script starts
nginx over that root and tools/servers/fault-server.py in front of it as a fault-injecting proxy, each on a
port of its own, with their state under BUILD_FOLDER/network-faults/ (stopped on exit). Every row
starts from a copy of a launcher folder with version 1 installed and runs the real launcher once
to update to version 2 through the proxy with one fault, then once more without faults. Most rows
update s1 -> s2 and aim at its largest .zst; the rows named patch-* update p1 -> p2, where the
large archive comes as a patch, and aim at that patch (a patch's own faults fall back to the whole
file, so the run still ends up to date):
  - the first run ends with the exit code and the last status text the launcher must give for
    that fault, after the retry texts it must show on the way (counted) and the log lines it must
    write;
  - nothing is lost: a failed run leaves version 1's files and installed state (its manifest and
    signature) as they were, a successful one leaves version 2's; the second run always ends up to
    date with version 2, file for file;
  - from the proxy's request log, the body bytes served for each .zst over both runs: exactly its
    size (a resumed download never fetches a byte twice), except where the fault makes the
    launcher drop what it had by design (the rule is printed in the table's legend).
It prints a table and exits non-zero when a row fails. The rows' folders (the launcher folder,
stderr and log of each run, the requests the proxy logged) stay in BUILD_FOLDER/network-faults/rows/
for a look afterwards.

  --quick   a subset that takes well under two minutes (one busy storm by count, one by time at 1
            and at 16 connections, one stall past the 30 s receive time-out, no silent server:
            the stall covers the same time-out)
  --jobs N  rows run side by side, N at a time (default 6): they spend their time in the
            launcher's real waits, not on the processor
  --rows RE only the rows whose id (first column of the table of rows below) matches the regular
            expression RE, e.g. --rows 'cut|stall'
Example: python3 tools/e2e/network-faults.py --quick build/linux
"""

import argparse
import hashlib
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass

import e2e  # noqa: E402

B = 10000      # where a cut ends the target's body (mid-body)
SEED = 8000    # bytes of the target left in its partial file by "an earlier run"
OFF = 5000     # the target's byte that arrives damaged
RUN_TIMEOUT = 300

# ---- The texts the launcher must show -------------------------------------------------------------

def expected_texts():
    """The texts the rows expect, from the launcher's own table (e2e.player_text): the last text of
    a run and the waits' texts it shows. PLAY is appended to code 3 while an installed version is
    there."""
    text = e2e.player_text
    play = text("PlayInstalledHint")
    return dict(
        PLAY=play, READY2=text("UpToDateStatus", "2.0.0"), BUSY=text("ServerBusy") + play,
        NOMANIFEST=text("NoManifestYet") + play, NOCONNECT=text("CannotConnect") + play,
        BROKEN=text("ConnectionBroken") + play, NOFILES=text("ServerSendsNothing") + play,
        MISSING=text("FileMissingOnServer", "{path}") + play, CORRUPT2=text("CorruptTwice"),
        SIGBAD=text("SignatureInvalid"), WAIT1=text("BusyRetry", 1),
        RETRY1=text("ConnectRetry", 1), RETRY2=text("ConnectRetry", 2), RETRY3=text("ConnectRetry", 3),
        RESUME4=text("ResumeIn", 4), RESUME8=text("ResumeIn", 8), RESUME16=text("ResumeIn", 16),
        RESUME30=text("ResumeIn", 30))


@dataclass
class Target:
    """The download the faults aim at: the largest one of s1 -> s2, or the patch of p1 -> p2."""
    hash: str
    size: int      # of its .zst
    path: str      # in the game
    damaged8: str  # the first 8 hex digits of the .zst's sha256 with byte OFF flipped
    whole: object = None  # for a patch: the e2e.Entry of the file it makes, fetched on a fall-back
    manifest_sha: str = ""  # of the new manifest: its signature is semnaturi/<manifest_sha>.sig


def log_lines(t):
    """The log lines (the part after the time) the rows look for, by name."""
    zst = f"f/{t.hash}.zst"
    return {
        "NORANGE": f"http: {zst} fara Range (200) - de la 0",
        "NOPROGRESS": f"fara progres la {zst} ({SEED}/{t.size})",
        "CORRUPT": f"{'petic' if t.whole else 'fisier'} corupt: {t.path} (sha .zst {t.damaged8}, "
                   f"asteptat {t.hash[:8]})",
        "PATCH_MISSING": f"petic {t.path}: lipseste de pe server",
        "PATCH_REFUSED": f"petic {t.path}: serverul il refuza",
        "PATCH_SHORT": f"petic {t.path}: serverul nu il da intreg",
        "FALLBACK": f"petic {t.path}: descarc fisierul intreg",
        "STALL_MANIFEST": "http: citire intrerupta manifest.txt (eroare 12002)",  # 12002: the time-out
        "STALL_ZST": f"http: citire intrerupta {zst} (eroare 12002)",
        "SILENT_MANIFEST": "http: manifest.txt -> eroare de retea 12002",
        "SILENT_ZST": f"http: {zst} -> eroare de retea 12002",
        "CUT_ZST": f"http: citire intrerupta {zst} (eroare 12030)",  # 12030: the connection broke
        "STATUS500": f"http: {zst} -> status 500",
        "NOPROGRESS0": f"fara progres la {zst} (0/{t.size})",
        "REFUSED": "http: manifest.txt -> eroare de retea 12029",  # 12029: cannot connect
    }


# ---- The rows -------------------------------------------------------------------------------------

@dataclass
class Row:
    id: str
    quick: bool        # in --quick
    est: int           # estimated seconds, to start the longest first
    kind: str
    where: str
    faults: str        # the scenario's faults; "refused": a port that refuses
    seed: int          # bytes of the target's partial file before the run
    code: int          # exit code of the faulted run
    last: str          # its last text
    shown: dict        # {text: times} each shown exactly that often (again only after another one)
    answered: dict     # {status: times} the faulted path answered exactly that often (0: dropped, silent)
    logs: tuple        # names of log_lines() the faulted run must write
    target: str        # the target's bytes served over both runs: a rule of the legend, or LEAST..MOST
    series: str = "s"  # "s": s1 -> s2, its largest .zst; "p": p1 -> p2, its patch
    whole: str = "0"   # "p" only: the bytes of the whole file's .zst served over both runs
    args: tuple = ()   # more options for the faulted run ("--conexiuni", "16")


def rows(t):
    """Every row. A download cut after new bytes resumes at once, without the wait and its text
    ({RESUME4: 0}); only an attempt that brought none waits. The rows that drop a .zst's request
    have the server keep no connection open (close): a request dropped on a connection kept from
    an earlier one is sent again at once on a new connection by the HTTP client itself, and which
    download gets a kept connection is chance; on a new connection the drop is the launcher's to
    meet."""
    zst, only = f".zst {t.path}", f"only={t.hash}.zst"
    partial = f"{zst} (partial {SEED})"
    missing = MISSING.format(path=t.path)
    # The signature a launcher reads is the one under the manifest's hash; manifest.txt.sig only
    # when that one is missing or bad (the -sigs rows fault both).
    man, sig, named = "manifest.txt", "manifest.txt.sig", f"semnaturi/{t.manifest_sha}.sig"
    only_named = f"only={t.manifest_sha}.sig"
    Q, F = True, False
    return [
        # id, in --quick, est. seconds, kind, where, faults, seed, exit code, last text,
        # shown {text: times}, answered {status: times}, log lines, the target's bytes
        Row("none",         Q, 1, "no fault",                  "-",     "",                                 0, 0, READY2,     {}, {}, (), "S"),
        Row("busy-manifest", F, 22, "503 storm",               man,     f"busy=1000,only={man}",            0, 3, BUSY,       {WAIT1: 1}, {503: 21}, (), "S"),
        Row("busy-zst",     Q, 22, "503 storm",                zst,     f"busy=1000,{only}",                0, 3, BUSY,       {WAIT1: 20}, {503: 21}, (), "S"),
        Row("busy2-sig",    Q, 3, "503 twice",                 named,   f"busy=2,{only_named}",             0, 0, READY2,     {WAIT1: 1}, {503: 2}, (), "S"),
        Row("busy429-sig",  F, 22, "429 storm",                named,   f"busy429=1000,{only_named}",       0, 3, BUSY,       {WAIT1: 1}, {429: 21}, (), "S"),
        Row("busy429-zst",  F, 22, "429 storm",                zst,     f"busy429=1000,{only}",             0, 3, BUSY,       {WAIT1: 20}, {429: 21}, (), "S"),
        Row("busy429x2-zst", Q, 3, "429 twice",                zst,     f"busy429=2,{only}",                0, 0, READY2,     {WAIT1: 2}, {429: 2}, (), "S"),
        Row("404-manifest", Q, 1, "404",                       man,     f"status=404,only={man}",           0, 3, NOMANIFEST, {}, {404: 1}, (), "S"),
        Row("404-zst",      Q, 1, "404",                       zst,     f"status=404,{only}",               0, 3, missing,    {}, {404: 1}, (), "S"),
        Row("410-sig",      Q, 1, "410 (older host)",          named,   f"status=410,{only_named}",         0, 0, READY2,     {}, {410: 1}, (), "S"),
        Row("410-sigs",     Q, 1, "410, both",                 sig,     "status=410,only=.sig",             0, 3, NOMANIFEST, {}, {410: 1}, (), "S"),
        Row("410-zst",      Q, 1, "410",                       zst,     f"status=410,{only}",               0, 3, missing,    {}, {410: 1}, (), "S"),
        Row("416-manifest", F, 13, "416",                      man,     f"status=416,only={man}",           0, 3, NOCONNECT,  {RETRY1: 1, RETRY2: 1, RETRY3: 1}, {416: 4}, (), "S"),
        Row("416-zst",      Q, 5, "416 to a resume",           partial, f"status=416:1,{only}",          SEED, 0, READY2,     {}, {}, ("NOPROGRESS",), "S"),
        Row("200-zst",      Q, 1, "200 to a resume",           partial, f"norange,{only}",               SEED, 0, READY2,     {}, {}, ("NORANGE",), "S"),
        Row("200cut-zst",   F, 1, "cut, 200 to its resume",    zst,     f"cut={B}:1,norange,{only}",        0, 0, READY2,     {RESUME4: 0}, {}, ("NORANGE",), "B+S"),
        Row("resume-zst",   Q, 1, "resume of a partial",       partial, "",                              SEED, 0, READY2,     {}, {}, (), "S-SEED"),
        Row("cut-manifest", Q, 3, "cut mid-body",              man,     f"cut=100:1,only={man}",            0, 0, READY2,     {RETRY1: 1}, {}, (), "S"),
        Row("cut-zst",      Q, 1, "cut mid-body",              zst,     f"cut={B}:1,{only}",                0, 0, READY2,     {RESUME4: 0}, {}, ("CUT_ZST",), "S"),
        Row("cut2-zst",     F, 1, "cut twice",                 zst,     f"cut={B // 2}:2,{only}",           0, 0, READY2,     {RESUME4: 0, RESUME8: 0}, {}, (), "S"),
        Row("extra-manifest", Q, 1, "extra bytes",             man,     f"extra=5,only={man}",              0, 2, SIGBAD,     {}, {}, (), "S"),
        Row("extra-zst",    Q, 1, "extra bytes",               zst,     f"extra=5,{only}",                  0, 0, READY2,     {}, {}, (), "S..S+5"),
        Row("corrupt-sig",  Q, 1, "corrupt byte",              named,   f"corrupt=10,{only_named}",         0, 0, READY2,     {}, {}, (), "S"),
        Row("corrupt-sigs", Q, 4, "corrupt byte, both",        sig,     "corrupt=10,only=.sig",             0, 2, SIGBAD,     {}, {}, (), "S"),
        Row("corrupt1-zst", Q, 1, "corrupt byte, once",        zst,     f"corrupt={OFF}:1,{only}",          0, 0, READY2,     {}, {}, ("CORRUPT",), "2*S"),
        Row("corrupt-zst",  Q, 1, "corrupt byte, always",      zst,     f"corrupt={OFF},{only}",            0, 4, CORRUPT2,   {}, {200: 2}, ("CORRUPT",), "3*S"),
        Row("stall-manifest", F, 33, "stall past the time-out", man,    f"stall=40,only={man}",             0, 0, READY2,     {RETRY1: 1}, {}, ("STALL_MANIFEST",), "S"),
        Row("stall-zst",    Q, 35, "stall past the time-out",  zst,     f"stall=40,{only}",                 0, 0, READY2,     {RESUME4: 1}, {}, ("STALL_ZST",), "S"),
        Row("refused",      Q, 13, "connection refused",       man,     "refused",                          0, 3, NOCONNECT,  {RETRY1: 1, RETRY2: 1, RETRY3: 1}, {}, ("REFUSED",), "S"),
        Row("silent-manifest", F, 33, "silent server",         man,     f"silent=1,only={man}",             0, 0, READY2,     {RETRY1: 1}, {}, ("SILENT_MANIFEST",), "S"),
        Row("silent-zst",   F, 35, "silent server",            zst,     f"silent=1,{only}",                 0, 0, READY2,     {RESUME4: 1}, {}, ("SILENT_ZST",), "S"),
        Row("drop-manifest", Q, 3, "dropped connection",       man,     f"drop=1,only={man}",               0, 0, READY2,     {RETRY1: 1}, {}, (), "S"),
        Row("drop-zst",     Q, 5, "dropped connection",        zst,     f"drop=1,close,{only}",             0, 0, READY2,     {RESUME4: 1}, {}, (), "S"),
        Row("dropall-manifest", F, 13, "dropped, every time",  man,     f"drop=1000,only={man}",            0, 3, NOCONNECT,  {RETRY1: 1, RETRY2: 1, RETRY3: 1}, {0: 4}, (), "S"),
        Row("500-zst",      F, 5, "other status (500)",        zst,     f"status=500:1,{only}",             0, 0, READY2,     {RESUME4: 1}, {}, ("STATUS500",), "S"),
        Row("dropall-zst",  F, 120, "dropped, every time",     zst,     f"drop=1000,close,{only}",          0, 3, BROKEN,
            {RESUME4: 1, RESUME8: 1, RESUME16: 1, RESUME30: 3}, {0: 7}, (), "S"),
        Row("416all-zst",   F, 120, "416, every time",         zst,     f"status=416,{only}",               0, 3, NOFILES,    {}, {416: 7}, ("NOPROGRESS0",), "S"),
        # The target missing, its 404 coming once the four downloads are in flight and the others'
        # busy answers half a second later: the run ends on the failure, not on a wait they start.
        Row("404-busy-zst", Q, 3, "404, the others busy",      zst,     f"gate=4,status=404,{only}~gate=4,delay=500,busy=1,only=.zst",
            0, 3, missing, {}, {404: 1}, (), "S"),
        # A storm of ten seconds whose answers each take 0.3 s: the same few pauses whatever the
        # number of downloads in flight, well within the 20 of --auto.
        Row("storm-k1",     Q, 16, "10 s busy storm, 1 conn.",  ".zst",  "busyfor=10000,delay=300,only=.zst",  0, 0, READY2,     {}, {}, (), "S",
            args=("--conexiuni", "1")),
        Row("storm-k16",    Q, 16, "10 s busy storm, 16 conn.", ".zst",  "busyfor=10000,delay=300,only=.zst",  0, 0, READY2,     {}, {}, (), "S",
            args=("--conexiuni", "16")),
    ]


def patch_rows(t):
    """The rows aimed at the patch of p1 -> p2. A fault of the patch itself (missing, refused,
    corrupt twice, never there whole) makes the launcher fetch the whole file instead, at once and
    without a wait, and the run still succeeds; a fault of the server (busy, broken) ends the run as
    it does for any download."""
    zst, only = f"patch {t.path}", f"only={t.hash}.zst"
    partial = f"{zst} (partial {SEED})"
    Q, F = True, False

    def row(*cells, whole="0"):
        return Row(*cells, series="p", whole=whole)
    return [
        row("patch-none",      Q, 1, "no fault",               "-",     "",                         0, 0, READY2, {}, {}, (), "S"),
        row("patch-404",       Q, 1, "404",                    zst,     f"status=404,{only}",       0, 0, READY2, {}, {404: 1},
            ("PATCH_MISSING", "FALLBACK"), "0", whole="W"),
        row("patch-410",       F, 1, "410",                    zst,     f"status=410,{only}",       0, 0, READY2, {}, {410: 1},
            ("PATCH_MISSING", "FALLBACK"), "0", whole="W"),
        # An object store answers 403 for an object it does not hold: the patch's fault, not the run's.
        row("patch-403",       Q, 1, "403",                    zst,     f"status=403,{only}",       0, 0, READY2, {RESUME4: 0}, {403: 1},
            ("PATCH_REFUSED", "FALLBACK"), "0", whole="W"),
        row("patch-401",       F, 1, "401",                    zst,     f"status=401,{only}",       0, 0, READY2, {RESUME4: 0}, {401: 1},
            ("PATCH_REFUSED", "FALLBACK"), "0", whole="W"),
        row("patch-resume",    Q, 1, "resume of a partial",    partial, "",                      SEED, 0, READY2, {}, {}, (), "S-SEED"),
        row("patch-416",       Q, 1, "416 to a resume",        partial, f"status=416:1,{only}",   SEED, 0, READY2, {}, {416: 1},
            ("NOPROGRESS",), "S"),
        row("patch-200",       F, 1, "200 to a resume",        partial, f"norange,{only}",       SEED, 0, READY2, {}, {}, ("NORANGE",), "S"),
        row("patch-cut",       Q, 1, "cut mid-body",           zst,     f"cut={B}:1,{only}",        0, 0, READY2, {RESUME4: 0}, {},
            ("CUT_ZST",), "S"),
        row("patch-extra",     F, 1, "extra bytes",            zst,     f"extra=5,{only}",          0, 0, READY2, {}, {}, (), "S..S+5"),
        row("patch-corrupt1",  Q, 1, "corrupt byte, once",     zst,     f"corrupt={OFF}:1,{only}",  0, 0, READY2, {}, {},
            ("CORRUPT",), "2*S"),
        row("patch-corrupt",   Q, 1, "corrupt byte, always",   zst,     f"corrupt={OFF},{only}",    0, 0, READY2, {}, {200: 2},
            ("CORRUPT", "FALLBACK"), "2*S", whole="W"),
        row("patch-busy429x2", Q, 3, "429 twice",              zst,     f"busy429=2,{only}",        0, 0, READY2, {WAIT1: 2}, {429: 2},
            (), "S"),
        row("patch-busy",      F, 22, "503 storm",             zst,     f"busy=1000,{only}",        0, 3, BUSY,   {WAIT1: 20}, {503: 21},
            (), "S"),
        row("patch-drop",      Q, 5, "dropped connection",     zst,     f"drop=1,close,{only}",     0, 0, READY2, {RESUME4: 1}, {}, (), "S"),
        row("patch-stall",     F, 35, "stall past the time-out", zst,   f"stall=40,{only}",         0, 0, READY2, {RESUME4: 1}, {},
            ("STALL_ZST",), "S"),
        row("patch-dropall",   F, 120, "dropped, every time",  zst,     f"drop=1000,close,{only}",  0, 3, BROKEN,
            {RESUME4: 1, RESUME8: 1, RESUME16: 1, RESUME30: 3}, {0: 7}, (), "S"),
        row("patch-416all",    Q, 1, "416, every time",        zst,     f"status=416,{only}",       0, 0, READY2, {}, {416: 1},
            ("NOPROGRESS0", "PATCH_SHORT", "FALLBACK"), "0", whole="W"),
    ]


def rule_bytes(rule, t):
    """The least and most bytes a rule of the table (S, B+S, 2*S, S..S+5, ...) allows; S is the
    target's size, W the size of the whole file a patch makes. The rules are this file's own
    expressions."""
    names = {"S": t.size, "B": B, "SEED": SEED, "W": t.whole.zst_size if t.whole else 0}
    least, _, most = rule.partition("..")
    return eval(least, {"__builtins__": {}}, names), eval(most or least, {"__builtins__": {}}, names)


# ---- Launcher runs, all of which end with the script ----------------------------------------------

class Runs:
    """Starts the launcher's runs and keeps the live ones, so that an interrupted script (Ctrl-C,
    ctest's time-out) ends them all and starts no more."""

    def __init__(self, launcher):
        self.launcher = launcher
        self.lock = threading.Lock()
        self.live = set()
        self.stopping = False

    def run(self, exe, url, state, err_path, args=()):
        """One unattended run; returns its exit code and, when it had to be killed, why."""
        with open(err_path, "wb") as err, self.lock:
            if self.stopping:
                raise RuntimeError("stopping")
            process = self.launcher.start(exe, url, state, "--auto", "--test-pauza-503", "1", *args, stderr=err)
            self.live.add(process)
        try:
            return process.wait(RUN_TIMEOUT), None
        except subprocess.TimeoutExpired:
            process.kill()
            return process.wait(), f"it did not end within {RUN_TIMEOUT} s and was killed"
        finally:
            with self.lock:
                self.live.discard(process)

    def stop(self):
        with self.lock:
            self.stopping = True
            for process in self.live:
                process.kill()
            for process in self.live:
                process.wait()


# ---- One row ----------------------------------------------------------------------------------------

@dataclass
class Result:
    cells: list     # kind, where, exit, text ok, bytes, verdict, time
    why: list       # the reasons of a failure


@dataclass
class Series:
    """One update the rows make: from publication `old` (game `old_game`, installed in `template`)
    to publication `new` (game `new_game`), and what it must download."""
    old: str
    new: str
    old_game: str
    new_game: str
    target: Target = None
    needed: dict = None   # {zst hash: e2e.Entry}, as e2e.downloads_needed
    template: str = None  # a launcher folder with `old` installed, copied for every row
    manifests: dict = None  # {publication: (manifest bytes, signature bytes)}
    logs: dict = None     # log_lines(target)

    def zst_path(self, hash_):
        return f"publications/{self.new}/f/{hash_}.zst"


class Context:
    """What every row shares: the publications, the servers, the two series."""

    def __init__(self, work, pubs, series, own, proxy, runs):
        self.work, self.pubs, self.series, self.own, self.proxy, self.runs = work, pubs, series, own, proxy, runs

    def version_is(self, sr, game_dir, n):
        """What keeps game_dir from holding version n (1: the series' old, 2: its new) whole: the
        game's files, the publication's installed state, no journal. The download folder may stay
        (a failed run keeps what it fetched)."""
        pub, game = (sr.old, sr.old_game) if n == 1 else (sr.new, sr.new_game)
        manifest, signature = sr.manifests[pub]
        return e2e.differences(game_dir, os.path.join(self.pubs, "games", game), self.own, installed=manifest,
                               signature=signature, downloads_may_stay=True)


def run_launcher(ctx, row_dir, url, n, args=()):
    """Run n of a row: its exit code, its stderr lines, its log, and why it was killed if it was."""
    err = os.path.join(row_dir, f"run{n}.err")
    state = os.path.join(row_dir, "state")
    code, killed = ctx.runs.run(os.path.join(row_dir, "VRN", ctx.runs.launcher.name), url, state, err, args)
    log = os.path.join(row_dir, f"run{n}.log")
    try:
        shutil.copyfile(ctx.runs.launcher.log_file(state), log)
    except FileNotFoundError:
        open(log, "wb").close()
    lines = e2e.read_bytes(err).decode("utf-8", errors="replace").splitlines()
    return code, lines, e2e.read_bytes(log).decode("utf-8", errors="replace"), killed


def requests_of(ctx, scenario, row_dir, name):
    """The proxy's requests of a scenario once none is being answered, with a copy of its log in
    the row's folder."""
    traffic = ctx.proxy.traffic(scenario)
    log = os.path.join(ctx.proxy.log_dir, scenario + ".log")
    if os.path.exists(log):
        shutil.copyfile(log, os.path.join(row_dir, name))
    return traffic


def run_row(ctx, row):
    sr = ctx.series[row.series]
    t, why = sr.target, []
    row_dir = os.path.join(ctx.work, "rows", row.id)
    os.makedirs(row_dir)
    shutil.copytree(os.path.join(sr.template, "VRN"), os.path.join(row_dir, "VRN"), symlinks=True)
    game_dir = os.path.join(row_dir, "VRN", "Joc")
    if row.seed:
        downloads = os.path.join(game_dir, ctx.own.downloads)
        os.makedirs(downloads, exist_ok=True)
        with open(os.path.join(downloads, f"{t.hash}.zst.part"), "wb") as f:
            f.write(e2e.read_bytes(os.path.join(ctx.pubs, sr.new, "f", f"{t.hash}.zst"))[:row.seed])
    if row.faults == "refused":
        url = ctx.proxy.refusing_url + f"publications/{sr.new}/"
    else:
        url = ctx.proxy.url + ",".join(filter(None, (row.id, row.faults))) + f"/publications/{sr.new}/"

    started = time.monotonic()
    code, err, log, killed = run_launcher(ctx, row_dir, url, 1, row.args)
    seconds = time.monotonic() - started
    if killed:
        why.append(f"the faulted run: {killed}")
    if code != row.code:
        why.append(f"exit code {code}, not {row.code}")

    # The texts: the last one, and those on the way, each exactly as often as the fault makes it.
    text_ok = True
    last = err[-1] if err else ""
    if last != row.last:
        text_ok = False
        why.append(f"last text '{last}', not '{row.last}'")
    for text, times in row.shown.items():
        if err.count(text) != times:
            text_ok = False
            why.append(f"'{text}' shown {err.count(text)} times, not {times}")
    first = requests_of(ctx, row.id, row_dir, "requests1")
    faulted = (f"publications/{sr.new}/" + row.where if row.where.startswith(("manifest.txt", "semnaturi/"))
               else sr.zst_path(t.hash))
    for status, times in row.answered.items():
        got = first.answered(faulted, status)
        if got != times:
            why.append(f"{faulted} answered {status} {got} times, not {times}")
    for name in row.logs:
        if sr.logs[name] not in log:
            text_ok = False
            why.append(f"no log line '{sr.logs[name]}'")

    # Nothing lost: version 1 whole after a failure, version 2 whole after a success.
    if code == 0:
        problems = ctx.version_is(sr, game_dir, 2)
        if problems:
            why.append("the successful run did not leave version 2 whole (" + ", ".join(problems) + ")")
        if os.path.lexists(os.path.join(game_dir, ctx.own.downloads)):
            why.append(f"the successful run left {ctx.own.downloads}")
    else:
        problems = ctx.version_is(sr, game_dir, 1)
        if problems:
            why.append("the failed run did not leave version 1 whole (" + ", ".join(problems) + ")")

    # What the first run kept of each other download: a run that fails ends the downloads beside
    # the faulted one, and bytes already on their way to it are lost with it; what it wrote stays.
    downloads = os.path.join(game_dir, ctx.own.downloads)
    kept = {}
    for hash_, entry in sr.needed.items():
        if code == 0 or os.path.exists(os.path.join(downloads, entry.sha256 + ".nou")):
            kept[hash_] = entry.zst_size
        else:
            part = os.path.join(downloads, hash_ + ".zst.part")
            kept[hash_] = os.path.getsize(part) if os.path.exists(part) else 0

    # Then without faults: up to date with version 2.
    code2, err2, _, killed2 = run_launcher(ctx, row_dir, ctx.proxy.url + row.id + f"-after/publications/{sr.new}/", 2)
    if killed2:
        why.append(f"the run without faults: {killed2}")
    if code2 != 0:
        why.append(f"the run without faults ended with {code2}")
    last2 = err2[-1] if err2 else ""
    if last2 != READY2:
        why.append(f"the run without faults ended with '{last2}'")
    problems = ctx.version_is(sr, game_dir, 2)
    if problems:
        why.append("the run without faults did not leave version 2 whole (" + ", ".join(problems) + ")")

    # Bytes of each .zst served with 200 or 206 over both runs.
    second = requests_of(ctx, row.id + "-after", row_dir, "requests2")
    both = e2e.Traffic(first.requests + second.requests)
    served_total = 0
    for hash_, entry in sr.needed.items():
        served = both.sent_for(sr.zst_path(hash_))
        served_total += served
        if hash_ == t.hash:
            lo, hi = rule_bytes(row.target, t)
            if not lo <= served <= hi:
                why.append(f"{entry.path}: {served} bytes served, not {lo if lo == hi else f'{lo}..{hi}'}")
            continue
        # Every other download: what the first run kept is never fetched again, and nothing is
        # fetched that the first run did not need to get.
        served1, served2 = first.sent_for(sr.zst_path(hash_)), second.sent_for(sr.zst_path(hash_))
        if served1 < kept[hash_] or served2 != entry.zst_size - kept[hash_]:
            why.append(f"{entry.path}: {served1} + {served2} bytes served, the first run kept {kept[hash_]} of "
                       f"{entry.zst_size}")
    needed_paths = {sr.zst_path(hash_) for hash_ in sr.needed}
    if t.whole:  # a patch's fall-back fetches its file whole, once
        needed_paths.add(sr.zst_path(t.whole.zst))
        served = both.sent_for(sr.zst_path(t.whole.zst))
        served_total += served
        lo, hi = rule_bytes(row.whole, t)
        if not lo <= served <= hi:
            why.append(f"{t.path} whole: {served} bytes served, not {lo if lo == hi else f'{lo}..{hi}'}")
    others = sorted({r.path for r in both.requests if r.path.endswith(".zst") and r.path not in needed_paths})
    if others:
        why.append("a .zst that is not needed was asked for: " + " ".join(others))

    needed_total = sum(e.zst_size for e in sr.needed.values())
    return Result([row.kind, row.where, str(code), "yes" if text_ok else "no",
                   f"{served_total} / {needed_total} ({row.target}{', whole ' + row.whole if t.whole else ''})", "FAIL" if why else "ok", f"{seconds:.0f}s"], why)


# ---- Run them, the longest first, a few at a time ---------------------------------------------------

def run_rows(ctx, selected, jobs):
    """{row id: Result, or the exception that ended the row}."""
    todo = queue.Queue()
    for row in sorted(selected, key=lambda r: -r.est):
        todo.put(row)
    results = {}

    def worker():
        while True:
            try:
                row = todo.get_nowait()
            except queue.Empty:
                return
            try:
                results[row.id] = run_row(ctx, row)
            except Exception as error:  # the row is reported as not finished, the others go on
                results[row.id] = error

    # Daemon threads: an interrupted script ends its launchers and leaves without waiting for them.
    threads = [threading.Thread(target=worker, daemon=True) for _ in range(min(jobs, len(selected)))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def print_table(selected, results):
    lines = [["kind", "where", "exit", "text ok", "bytes served / needed (target rule)", "verdict", "time"]]
    for row in selected:
        result = results.get(row.id)
        lines.append(result.cells if isinstance(result, Result) else [row.id, "-", "-", "-", "-", "FAIL", "-"])
    widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
    for line in lines:
        print("  ".join(cell.ljust(width) for cell, width in zip(line[:-1], widths)) + "  " + line[-1])


def legend(series):
    s, p = series["s"], series["p"]
    print(f"""
Bytes: body bytes of 200 and 206 answers for the .zst files the update needs ({len(s.needed)} for s1 -> s2,
{len(p.needed)} for p1 -> p2), over the faulted run and the run after it. Every .zst but the target is
served exactly its size; when the faulted run failed and so ended the downloads beside the target,
the run after it fetches exactly what the first did not keep (bytes on their way when it ended may
come twice, kept ones never). The target as the rule says, S being its size ({s.target.path}:
S = {s.target.size} bytes; the patch to {p.target.path}: S = {p.target.size} bytes):
  S      a resumed or restarted download never fetches a byte twice
  S-SEED a partial file of SEED = {SEED} bytes left by an earlier run is resumed, not fetched again
  B+S    a 200 to the resume of a download cut at B = {B} bytes rewrites it from byte 0, by design
  2*S    a download found corrupt is deleted and fetched again whole, by design (a patch corrupt
         twice is then given up for the whole file)
  3*S    twice corrupt: the run fails (code 4), and the next run fetches it a third time
  S..S+5 the server sends 5 bytes past the end; the launcher stops reading there and never writes
         them, but they may have left the server
  0      a patch the server does not have (404, 410), refuses (401, 403) or never has whole (416)
         is given up at its first answer, for the whole file
A 416 to a resume deletes the partial file (its {SEED} bytes were not served by this proxy) and the
file is then fetched whole once: S. "whole": the bytes of the .zst of the file a patch makes
(W = {p.target.whole.zst_size}): 0 while the patch serves, W once after the patch is given up.""")


def positive(value):
    if not value.isdigit() or int(value) < 1:
        raise argparse.ArgumentTypeError("--jobs needs a number")
    return int(value)


def fail(message, code):
    print(f"network-faults: {message}", file=sys.stderr)
    sys.exit(code)


def interrupted(signum, frame):
    raise SystemExit(130)


def main():
    parser = argparse.ArgumentParser(prog="network-faults.py", description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--jobs", type=positive, default=6)
    parser.add_argument("--rows", default=".")
    parser.add_argument("build")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    launcher_exe = os.path.join(build, "vrn-launcher")
    tool = os.path.join(build, "tools", "vrn-publish", "vrn-publish")
    e2e.use_publish_tool(tool)
    root = os.path.join(build, "test-server", "root")
    pubs = os.path.join(root, "publications")
    if not os.access(launcher_exe, os.X_OK):
        fail(f"{launcher_exe} is missing", 2)
    if not os.access(tool, os.X_OK):
        fail(f"{tool} is missing", 2)
    if not os.path.isfile(os.path.join(pubs, "s2", "manifest.txt")):
        fail(f"no publications in {pubs}", 2)
    work = os.path.join(build, "network-faults")
    started = time.monotonic()

    # What each update must download, and the download its faults aim at: the largest one of
    # s1 -> s2, and the patch of p1 -> p2.
    series = {"s": Series("s1", "s2", "g1", "g2"), "p": Series("p1", "p2", "g3", "g4")}
    for sr in series.values():
        new_manifest = os.path.join(pubs, sr.new, "manifest.txt")
        sr.needed = e2e.downloads_needed(new_manifest, os.path.join(pubs, sr.old, "manifest.txt"))
        sr.manifests = {pub: (e2e.read_bytes(os.path.join(pubs, pub, "manifest.txt")),
                              e2e.read_bytes(os.path.join(pubs, pub, "manifest.txt.sig"))) for pub in (sr.old, sr.new)}
        whole = {e.sha256: e for e in e2e.manifest_files(new_manifest)}
        if sr.old == "s1":
            aim = max(sr.needed.values(), key=lambda e: e.zst_size)
        else:
            patched = [e for e in sr.needed.values() if e.zst != whole[e.sha256].zst]
            if len(patched) != 1:
                fail(f"{sr.old} -> {sr.new} should fetch one file as a patch, not {len(patched)}", 1)
            aim = patched[0]
        if aim.zst_size <= B:
            fail(f"the download aimed at ({aim.zst_size} bytes) is too small for a cut at {B}", 1)
        damaged = bytearray(e2e.read_bytes(os.path.join(pubs, sr.new, "f", f"{aim.zst}.zst")))
        damaged[OFF] ^= 0xFF
        sr.target = Target(aim.zst, aim.zst_size, aim.path, hashlib.sha256(damaged).hexdigest()[:8],
                           whole[aim.sha256] if sr.old == "p1" else None)
        sr.target.manifest_sha = hashlib.sha256(e2e.read_bytes(new_manifest)).hexdigest()
        sr.logs = log_lines(sr.target)

    # The rows name the texts as module constants; they are the launcher's own, read from its table.
    own = e2e.Publisher(tool).own_names()
    globals().update(expected_texts())
    try:
        selected = [r for r in rows(series["s"].target) + patch_rows(series["p"].target)
                    if (r.quick or not args.quick) and re.search(args.rows, r.id)]
    except re.error as error:
        fail(f"--rows: {error}", 2)
    if not selected:
        fail("no row matches", 2)
    # The last run's folders stay until a run that can start replaces them.
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "rows"))

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    runs = Runs(e2e.Launcher(launcher_exe))
    nginx = proxy = None
    try:
        nginx = e2e.Nginx(os.path.join(work, "nginx"), root)
        proxy = e2e.FaultProxy(os.path.join(work, "proxy"), nginx.url)

        # Each series' version 1, installed once and copied for every row.
        for key, sr in series.items():
            if not any(r.series == key for r in selected):
                continue
            sr.template = os.path.join(work, sr.old)
            exe = runs.launcher.place(sr.template)
            install_err = os.path.join(sr.template, "install.err")
            code, killed = runs.run(exe, nginx.url + f"publications/{sr.old}/", os.path.join(sr.template, "state"),
                                    install_err)
            if code != 0:
                print(f"network-faults: installing {sr.old} failed ({killed or f'code {code}'}):", file=sys.stderr)
                sys.stderr.write(e2e.read_bytes(install_err).decode("utf-8", errors="replace"))
                sys.exit(1)
            shutil.rmtree(os.path.join(sr.template, "state"))

        s, p = series["s"].target, series["p"].target
        print(f"network-faults: {len(selected)} rows, {args.jobs} at a time; targets {s.path} "
              f"(f/{s.hash[:8]}….zst, {s.size} bytes) and the patch to {p.path} (f/{p.hash[:8]}….zst, "
              f"{p.size} bytes), folders in {work}", file=sys.stderr)
        ctx = Context(work, pubs, series, own, proxy, runs)
        results = run_rows(ctx, selected, args.jobs)
    finally:
        runs.stop()
        if proxy:
            proxy.stop()
        if nginx:
            nginx.stop()

    print_table(selected, results)
    failed = 0
    for row in selected:
        result = results.get(row.id)
        if not isinstance(result, Result):
            failed += 1
            print(f"FAIL {row.id}: the row did not finish" + (f": {result!r}" if result else ""))
        elif result.why:
            failed += 1
            print(f"FAIL {row.id} ({os.path.join(work, 'rows', row.id)}): {'; '.join(result.why)}")
    legend(series)
    print(f"network-faults: {time.monotonic() - started:.0f} s")
    if failed:
        print(f"network-faults: {failed} row(s) failed")
        sys.exit(1)
    print("network-faults: all rows ok")


if __name__ == "__main__":
    main()
