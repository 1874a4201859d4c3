#!/usr/bin/python3
"""Makes VRN Launcher's background video, resources/background.mp4, from the scene that
tools/release/make-pictures.py paints.

  960 x 600, H.264 High profile, yuv420p (BT.709, limited range, tagged as such), exactly 30
  frames per second, 480 frames = one 16 s loop of the scene, no sound, no B-frames (frames
  leave the decoder in the order they are stored and the first one is at time 0), the index
  (moov) at the front of the file.

Frame i is render_scene(i / 30) for i = 0..479, so frame 480 would be frame 0 again and the
loop has no seam; frame 0 is also resources/still.jpg, the picture shown while the video does
not play. Before encoding, the script makes sure of both: the scene at t = 16 s is painted
again without wrapping the time and compared with frame 0, and still.jpg must be exactly what
make-pictures.py writes for frame 0.

To remake the video (Debian's ffmpeg with libx264, python3-numpy, python3-pil):
  /usr/bin/python3 tools/release/make-pictures.py      # only when the scene changed: still.jpg, logo.png
  /usr/bin/python3 tools/release/make-video.py         # writes resources/background.mp4 and checks it
  /usr/bin/python3 tools/release/make-video.py --out build/video/try.mp4

Frames are painted by two worker processes and piped raw into ffmpeg; nothing lands on disk
but the result. Encoding settings are fixed (x264 preset slow, CRF 20, two encoder threads,
bit-exact scaling and container), so the same inputs give the same bytes. Other versions of
numpy, ffmpeg or x264 may paint or encode a few bits differently; the checks hold all the same.

Measured on the 2-core development machine (Debian 12, ffmpeg 5.1.9, x264 core 164), shared
with other work: painting and encoding together 85 to 180 s of wall time (100 to 130 s of
processor time; one frame takes about 0.1 s to paint, the scene 2 s to set up); the file is
1 651 655 bytes (about 826 kbit/s, one key frame then P-frames); two runs wrote identical bytes.
The scene at t = 16 s painted without wrapping equals frame 0 exactly (in linear light the
largest difference is 3e-6, far below one 8-bit step), and the step from frame 479 to frame 0
(mean 0.20 levels per channel) is as large as any other step between neighbouring frames.
"""

import argparse
import importlib.util
import io
import multiprocessing
import os
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
VIDEO_PATH = os.path.join(ROOT, "resources", "background.mp4")
CHECKER = os.path.join(HERE, "check-video.sh")

FPS = 30
FRAMES = 480             # 16 s: one period of the scene
CRF = 20                 # about 1.6 MB; 18 gives 2.1 MB, 24 under 1 MB with the grain smoothed away
PRESET = "slow"
SEAM_TOLERANCE = 2       # 8-bit levels; a difference this small cannot show as a jump


def load_pictures():
    spec = importlib.util.spec_from_file_location("make_pictures", os.path.join(HERE, "make-pictures.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


pictures = load_pictures()


def frame_bytes(i):
    return pictures.render_scene(i / FPS).tobytes()


def check_loop(first):
    """The scene must come back to frame 0 by itself at the end of the period, not only
    because render_scene wraps its time argument."""
    # render_scene(0) has just built the shared scene; its render() takes the time as given.
    end = pictures._SCENE.render(FRAMES / FPS)
    diff = int(np.abs(end.astype(np.int16) - first.astype(np.int16)).max())
    if diff > SEAM_TOLERANCE:
        sys.exit(f"make-video: the scene at t = {FRAMES / FPS:g} s differs from t = 0 by up to {diff} levels: "
                 "the loop would show a seam")
    print(f"loop: the scene at t = {FRAMES / FPS:g} s differs from frame 0 by at most {diff} levels")


def check_still(first):
    """still.jpg stands in for the video and must be its first frame."""
    buf = io.BytesIO()
    pictures.write_still(first, buf)
    try:
        with open(pictures.STILL_PATH, "rb") as f:
            same = f.read() == buf.getvalue()
    except OSError:
        same = False
    if not same:
        sys.exit("make-video: resources/still.jpg is not the video's first frame; "
                 "run tools/release/make-pictures.py first")
    print("still.jpg: the video's first frame")


def ffmpeg_command(out_path):
    W, H = pictures.W, pictures.H
    return [
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{W}x{H}", "-framerate", str(FPS), "-i", "pipe:0",
        "-an",
        # The scene is sRGB; say which matrix and range the YUV uses, so that every decoder turns
        # it back into the same colours.
        "-vf", "scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+bitexact,format=yuv420p",
        "-c:v", "libx264", "-preset", PRESET, "-crf", str(CRF), "-profile:v", "high",
        # No B-frames: decode order is display order and the first timestamp is 0.
        "-bf", "0",
        # One key frame: the player only ever seeks back to the start.
        "-g", str(FRAMES),
        # x264's output depends on its thread count, not on timing: fix it for repeatable bytes.
        "-threads", "2",
        "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
        "-movflags", "+faststart", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-map_metadata", "-1",
        "-f", "mp4", out_path,
    ]


def encode(out_path, jobs):
    tmp = out_path + ".part"
    enc = subprocess.Popen(ffmpeg_command(tmp), stdin=subprocess.PIPE)
    ok = False
    try:
        # Forked workers inherit the scene already built here, so none pays for the set-up again.
        with multiprocessing.get_context("fork").Pool(jobs) as pool:
            for data in pool.imap(frame_bytes, range(FRAMES), chunksize=4):
                enc.stdin.write(data)
        enc.stdin.close()
        ok = enc.wait() == 0
    except BrokenPipeError:
        enc.wait()
    finally:
        if enc.poll() is None:
            enc.kill()
            enc.wait()
        if not ok and os.path.exists(tmp):
            os.remove(tmp)
    if not ok:
        sys.exit(f"make-video: ffmpeg failed (exit {enc.returncode})")
    os.replace(tmp, out_path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=VIDEO_PATH, help="where to write the MP4 (default: resources/background.mp4)")
    ap.add_argument("--jobs", type=int, choices=(1, 2), default=2, help="processes painting frames")
    args = ap.parse_args()

    t0 = time.perf_counter()
    first = pictures.render_scene(0.0)
    check_loop(first)
    check_still(first)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    t1 = time.perf_counter()
    encode(args.out, args.jobs)
    t2 = time.perf_counter()
    print(f"{os.path.relpath(args.out, ROOT)}: {os.path.getsize(args.out)} bytes; "
          f"checks {t1 - t0:.1f} s, painting and encoding {t2 - t1:.1f} s")
    return subprocess.call(["bash", CHECKER, args.out])


if __name__ == "__main__":
    sys.exit(main())
