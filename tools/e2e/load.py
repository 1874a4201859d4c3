#!/usr/bin/env python3
"""Load: many headless launchers updating at once from one nginx on 127.0.0.1.

    load.py --launcher VRN_LAUNCHER --publish-tool VRN_PUBLISH [--launchers N] [--scale F]
            [--timeout S] [--work DIR]

Each launcher has its own folder with version A installed and its own per-user folders; all of
them are started together for an update to version B. Every one must end with code 0 within the
time-out and leave its game folder exactly as B. Prints the wall time of the whole wave, the body
bytes nginx served against what the updates needed, and the peak resident memory of one launcher
(the largest and the median). Exit status 1 if any launcher failed.
"""

import argparse
import os
import shutil
import statistics
import sys
import time

import e2e  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--publish-tool", required=True)
    parser.add_argument("--launchers", type=int, default=100)
    parser.add_argument("--scale", type=float, default=0.25)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--work")
    args = parser.parse_args()
    work = os.path.abspath(args.work or os.path.join(os.path.dirname(os.path.abspath(args.launcher)), "load"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    publisher = e2e.Publisher(args.publish_tool)
    game_b, manifest_b = e2e.publish_update_pair(publisher, args.launcher, work, args.scale)
    server = os.path.join(work, "server")
    needed = sum(e.zst_size for e in e2e.downloads_needed(os.path.join(server, "B", "manifest.txt"),
                                                          os.path.join(server, "A", "manifest.txt")).values())
    launcher = e2e.Launcher(args.launcher)

    nginx = e2e.Nginx(os.path.join(work, "nginx"), os.path.join(work, "server"))
    failures = []
    try:
        base = os.path.join(work, "base")
        code = launcher.run(launcher.place(base), nginx.url + "A/", os.path.join(base, "state"))
        if code != 0:
            sys.exit(f"installing version A ended with code {code}")
        folders = [os.path.join(work, f"launcher{i:03}") for i in range(args.launchers)]
        for folder in folders:
            shutil.copytree(base, folder, symlinks=True)
        mark = nginx.mark()

        started = time.monotonic()
        processes = []
        for folder in folders:
            with open(os.path.join(folder, "stderr.txt"), "wb") as log:
                processes.append((folder, launcher.start(os.path.join(folder, "VRN", launcher.name), nginx.url + "B/",
                                                         os.path.join(folder, "state"), "--auto", stderr=log)))
        # Reaped one by one as they end, so that each one's peak memory can be read.
        by_pid = {process.pid: (folder, process) for folder, process in processes}
        peaks = {}
        while by_pid and time.monotonic() - started < args.timeout:
            pid, status, usage = os.wait4(-1, os.WNOHANG)
            if pid == 0:
                time.sleep(0.02)
                continue
            if pid in by_pid:
                folder, process = by_pid.pop(pid)
                process.returncode = os.waitstatus_to_exitcode(status)
                peaks[folder] = usage.ru_maxrss
        elapsed = time.monotonic() - started
        for folder, process in by_pid.values():
            process.kill()
            process.wait()
            failures.append(f"{folder}: still running after {args.timeout:.0f} s")
        served = nginx.traffic(mark, nginx.mark()).bytes("/f/")
    finally:
        nginx.stop()

    for folder, process in processes:
        if folder not in peaks:
            continue
        if process.returncode != 0:
            failures.append(f"{folder}: code {process.returncode}")
            continue
        problems = e2e.differences(os.path.join(folder, "VRN", "Joc"), game_b, publisher.own_names(), installed=manifest_b)
        if problems:
            failures.append(f"{folder}: " + "; ".join(problems[:3]))
    print(f"load: {args.launchers} launchers updating A -> B at once from one nginx")
    print(f"  wall time {elapsed:.1f} s; {args.launchers - len(failures)} converged, {len(failures)} failed")
    print(f"  nginx served {served} bytes of compressed files; the updates needed {needed} each, {needed * args.launchers} in all"
          f" ({served / max(needed * args.launchers, 1):.3f}x)")
    if peaks:
        print(f"  peak resident memory of one launcher: largest {max(peaks.values()) / 1024:.1f} MiB,"
              f" median {statistics.median(peaks.values()) / 1024:.1f} MiB")
    for failure in failures[:10]:
        print("  FAILED", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
