#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets whose input is a script rather than a text
(fuzz_stored_state, fuzz_http_status, fuzz_zstd_verify) into tests/fuzz/corpus/<target>/.

Usage: python3 tests/fuzz/make-seeds.py

The targets read their inputs with libFuzzer's FuzzedDataProvider: numbers and flags are taken
from the end of the input, one byte each here, last byte first; texts and byte strings from the
front. A text read with a length limit ends at a backslash followed by another byte. The seeds
only need to start the fuzzer in the interesting places; it finds the rest.
"""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def tail(*numbers):
    """The bytes that give `numbers` in the order the target asks for them."""
    return bytes(reversed(numbers))


def text_then(first, rest):
    """A text read with a length limit, then the remaining bytes."""
    return first.replace(b"\\", b"\\\\") + b"\\;" + rest


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def manifest():
    sha = hashlib.sha256(b"joc").hexdigest()
    return (
        "VRN-MANIFEST 1\n"
        "secventa 7\n"
        "versiune 1.0.3\n"
        "anunt Actualizare nouă…\n"
        f"launcher {sha} 1200 {sha} 600\n"
        f"fisier Data/x.pak {sha} 10 {sha} 9\n"
        f"fisier Joc.exe {sha} 20 {sha} 19\n"
    ).encode()


def stored_state():
    t = "fuzz_stored_state"
    # Install record: mode 1, then present, oversized, writes fail, write the folder read.
    write(t, "record-lf.bin", text_then(b"/home/ana/Jocuri/VRN\n", b"/srv/joc") + tail(1, 1, 0, 0, 0))
    write(t, "record-crlf-slashes.bin", text_then(b"/home/ana/Jocuri/VRN//\r\n", b"/HOME/ANA/jocuri/vrn") + tail(1, 1, 0, 0, 0))
    write(t, "record-utf8.bin", text_then("/home/ana/Jocuri/Tăvolen…\n".encode(), b"") + tail(1, 1, 0, 0, 1))
    write(t, "record-write-fails.bin", text_then(b"", "/mnt/Jocuri/Tăvolen".encode()) + tail(1, 0, 0, 1, 0))
    # Installed state: mode 0, then text present, signature present, text oversized (0 of 0-15),
    # signature oversized, the signature check's answer.
    write(t, "installed-good.bin", text_then(b"semnatura", manifest()) + tail(0, 1, 1, 5, 0, 1))
    write(t, "installed-bad-signature.bin", text_then(b"semnatura", manifest()) + tail(0, 1, 1, 5, 0, 0))
    write(t, "installed-second-key-crlf.bin",
          text_then(b"semnatura", manifest().replace(b"\n", b"\r\n")) + tail(0, 1, 1, 5, 0, 2))
    write(t, "installed-no-signature.bin", text_then(b"", manifest()) + tail(0, 1, 0, 5, 0, 1))


def http_status():
    t = "fuzz_http_status"
    # Asked in order: FetchOnce?, long host pick (0 of 0-15), long path pick, no Range?, [Range
    # start, 8 bytes], no-cache?, sink never stops?, [its stop], failure (0 network, 1 read, else
    # none), a usual status?, its index (200, 206, 404, 410, 416, 429, 503, ...), no length?,
    # [length, 3 bytes], large pieces pick, piece count, the pieces (texts from the front),
    # read-failure index, a stop request?.
    body = text_then(b"primele", text_then(b"apoi restul", b""))
    start = (0, 0, 0, 0, 0, 0, 16, 0)
    # A 200 with its whole announced body, asked with a Range.
    write(t, "ok-200-range.bin", body + tail(0, 1, 1, 0, *start, 1, 1, 5, 1, 0, 0, 0, 0, 18, 1, 2, 0, 0))
    # A 206 cut short of its announced length.
    write(t, "partial-206-short.bin", body + tail(0, 1, 1, 1, 0, 1, 5, 1, 1, 0, 0, 0, 200, 1, 2, 0, 0))
    # Statuses the engine words itself: 404, 416, 503.
    for name, index in (("not-found-404", 2), ("range-416", 4), ("busy-503", 6)):
        write(t, name + ".bin", tail(0, 1, 1, 1, 1, 1, 5, 1, index, 1, 1, 0, 0))
    # FetchOnce of a signed text in two pieces; a read that fails after the first piece; a stop
    # request before the second.
    write(t, "fetch-once.bin", body + tail(1, 1, 1, 1, 1, 1, 5, 1, 0, 1, 1, 2, 0, 0))
    write(t, "read-fails.bin", body + tail(0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 2, 1, 0))
    write(t, "stopped.bin", body + tail(0, 1, 1, 1, 1, 1, 5, 1, 0, 1, 1, 2, 0, 1, 1))


def zstd_frame(content, checksum=False, rle=False):
    """One zstd frame by hand: a single-segment header with the content size, then one raw block
    (or one RLE block when every byte is the same)."""
    size = len(content)
    if size < 256:
        descriptor, size_field = 0x20, struct.pack("<B", size)
    else:
        descriptor, size_field = 0x60, struct.pack("<I", size)
    if checksum:
        descriptor |= 0x04
    block_type = 1 if rle else 0
    header = struct.pack("<I", (size << 3) | (block_type << 1) | 1)[:3]
    frame = b"\x28\xb5\x2f\xfd" + bytes([descriptor]) + size_field + header + (content[:1] if rle else content)
    if checksum:
        frame += b"\0\0\0\0"  # not checked against the content here: a wrong checksum is a seed too
    return frame


def zstd_verify():
    t = "fuzz_zstd_verify"
    # Asked in order: fault pick (0 of 0-3 picks one, then which), short reads?, [their size],
    # mode (0-2), then per mode.
    no_fault = (1, 0)
    text = "Fișier de joc, versiunea 1.0.3\n".encode() * 3
    # Mode 1: the bytes against what they decode to.
    write(t, "raw-block.bin", zstd_frame(text) + tail(*no_fault, 1))
    write(t, "rle-block.bin", zstd_frame(b"z" * 300, rle=True) + tail(*no_fault, 1))
    write(t, "two-frames.bin", zstd_frame(text) + zstd_frame(b"") + tail(*no_fault, 1))
    write(t, "skippable-then-frame.bin", b"\x50\x2a\x4d\x18\x02\x00\x00\x00ok" + zstd_frame(text) + tail(*no_fault, 1))
    write(t, "bad-checksum.bin", zstd_frame(text, checksum=True) + tail(*no_fault, 1))
    # Mode 0: the bytes against a size (3 bytes) and a hash (64 bytes) that are not theirs, read in
    # pieces of 7 bytes.
    write(t, "raw-wrong-hash.bin", zstd_frame(text) + tail(1, 1, 7, 0, 0, 0, len(text), *range(64)))
    # Mode 2: content the target compresses. Asked: damage (0 none, 1 cut, 2 byte changed, 3
    # trailing bytes), the changed byte's place (8 bytes), its mask, the size error pick, the
    # content (from the front), then level, checksum?, size in header?, skippable in front?, split?
    place = (0,) * 7 + (40,)
    write(t, "content-whole.bin", text_then(text, b"") + tail(*no_fault, 2, 0, *place, 1, 1, 4, 1, 1, 0, 0))
    write(t, "content-two-frames.bin", text_then(text, b"") + tail(*no_fault, 2, 0, *place, 1, 1, 9, 0, 0, 1, 1, 30))
    write(t, "content-cut.bin", text_then(text, b"") + tail(*no_fault, 2, 1, *place, 1, 1, 4, 1, 1, 0, 0))
    write(t, "content-byte-changed.bin", text_then(text, b"") + tail(*no_fault, 2, 2, *place, 4, 1, 4, 1, 1, 0, 0))
    # The same, with a move that is not durable and with a write that fails.
    write(t, "content-not-durable.bin", text_then(text, b"") + tail(0, 6, 0, 2, 0, *place, 1, 1, 4, 1, 1, 0, 0))
    write(t, "content-write-fails.bin", text_then(text, b"") + tail(0, 3, 0, 0, 2, 0, *place, 1, 1, 4, 1, 1, 0, 0))


if __name__ == "__main__":
    stored_state()
    http_status()
    zstd_verify()
