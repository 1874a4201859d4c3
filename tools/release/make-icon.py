#!/usr/bin/env python3
"""Draws the VRN Launcher icon and writes it as a multi-size Windows .ico file.

Usage: make-icon.py OUTPUT.ico

The emblem (a glowing ember flame on a dark rounded square) is drawn procedurally
so the build needs no binary art in the repository. Only the standard library is
used, and the output is byte-for-byte identical on every run and on every machine, so
rebuilding never changes the executable's resources for no reason.
"""

import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)

# Anti-aliasing: every pixel row is sampled along SUB evenly spaced scanlines, and on
# each scanline a shape's horizontal extent is known exactly, so pixel coverage is
# the averaged overlap. This is as smooth as a dense sample grid but costs only a
# few operations per scanline, which keeps the pure-Python renderer fast.
SUB = 16


# ---- Shapes -------------------------------------------------------------------------------------
# All geometry lives in a unit frame: u runs -1 (left) .. +1 (right), v runs -1 (bottom) .. +1 (top).
# Every shape answers spans(v): the sorted, non-overlapping [u0, u1] intervals it covers at height v.

class RoundedSquare:
    def __init__(self, half, radius):
        self.half = half
        self.radius = radius
        self.box = (-half, -half, half, half)

    def spans(self, v):
        av = abs(v)
        if av > self.half:
            return ()
        inner = self.half - self.radius
        if av <= inner:
            return ((-self.half, self.half),)
        dv = av - inner
        w = inner + math.sqrt(max(0.0, self.radius * self.radius - dv * dv))
        return ((-w, w),)


class Teardrop:
    """A round base with a tongue rising to a (possibly leaning, swaying) pointed tip.

    Below the base circle's centre the outline is the circle itself; above it the
    half-width shrinks as cos(s * pi/2) ** sharp, which joins the circle without a
    kink and gives the concave, licking sides of a flame.
    """

    def __init__(self, cx, cy, radius, tip_u, tip_v, sharp=1.6, sway=0.0):
        self.cx = cx
        self.cy = cy
        self.r = radius
        self.tip_u = tip_u
        self.tip_v = tip_v
        self.sharp = sharp
        self.sway = sway
        reach = abs(tip_u - cx) + abs(sway) + radius
        self.box = (cx - reach, cy - radius, cx + reach, tip_v)

    def spans(self, v):
        dv = v - self.cy
        if dv <= 0.0:
            if dv < -self.r:
                return ()
            w = math.sqrt(self.r * self.r - dv * dv)
            return ((self.cx - w, self.cx + w),)
        if v >= self.tip_v:
            return ()
        s = dv / (self.tip_v - self.cy)
        centre = self.cx + (self.tip_u - self.cx) * s * s + self.sway * math.sin(math.pi * s)
        w = self.r * math.cos(s * (math.pi / 2.0)) ** self.sharp
        return ((centre - w, centre + w),)


class Union:
    def __init__(self, *parts):
        self.parts = parts
        self.box = (min(p.box[0] for p in parts), min(p.box[1] for p in parts),
                    max(p.box[2] for p in parts), max(p.box[3] for p in parts))

    def spans(self, v):
        pieces = sorted(span for part in self.parts for span in part.spans(v))
        merged = []
        for u0, u1 in pieces:
            if merged and u0 <= merged[-1][1]:
                if u1 > merged[-1][1]:
                    merged[-1][1] = u1
            else:
                merged.append([u0, u1])
        return merged


class Disc:
    def __init__(self, cx, cy, radius):
        self.cx = cx
        self.cy = cy
        self.r = radius
        self.box = (cx - radius, cy - radius, cx + radius, cy + radius)

    def spans(self, v):
        dv = v - self.cy
        if abs(dv) >= self.r:
            return ()
        w = math.sqrt(self.r * self.r - dv * dv)
        return ((self.cx - w, self.cx + w),)


PLATE = RoundedSquare(half=0.94, radius=0.36)
PLATE_INNER = RoundedSquare(half=0.94 - 0.045, radius=0.36 - 0.045)

OUTER_FLAME = Union(
    Teardrop(0.00, -0.30, 0.40, 0.08, 0.76, sharp=1.7, sway=-0.06),
    Teardrop(-0.16, -0.36, 0.25, -0.40, 0.30, sharp=1.5, sway=0.03),
    Teardrop(0.17, -0.36, 0.24, 0.42, 0.18, sharp=1.5, sway=-0.02),
)
MIDDLE_FLAME = Teardrop(0.02, -0.38, 0.29, 0.00, 0.44, sharp=1.6, sway=0.05)
CORE_FLAME = Teardrop(0.02, -0.44, 0.17, 0.04, 0.08, sharp=1.4, sway=-0.02)

# Rising sparks; below 64 px they would shrink to stray single-pixel specks.
SPARKS = (
    Disc(0.50, 0.50, 0.045),
    Disc(-0.52, 0.58, 0.035),
    Disc(0.34, 0.76, 0.028),
)


# ---- Colours ------------------------------------------------------------------------------------

def mix(a, b, t):
    t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


PLATE_TOP = (0x26, 0x2B, 0x40)
PLATE_BOTTOM = (0x0C, 0x0E, 0x17)
RIM = (0x4A, 0x50, 0x6E)
GLOW = (0xFF, 0x7A, 0x1E)
GLOW_CENTRE_V = -0.15
GLOW_SPREAD = 0.30
GLOW_STRENGTH = 0.55

# Each flame layer: (shape, colour at its base, colour at its tip).
FLAMES = (
    (OUTER_FLAME, (0xF5, 0x5A, 0x1A), (0xC8, 0x2E, 0x14)),
    (MIDDLE_FLAME, (0xFF, 0xB0, 0x2E), (0xFF, 0x80, 0x1C)),
    (CORE_FLAME, (0xFF, 0xF6, 0xD0), (0xFF, 0xD4, 0x4A)),
)
SPARK = (0xFF, 0xC2, 0x4A)


# ---- Rasteriser ---------------------------------------------------------------------------------

def coverage_map(shape, n):
    """Fraction of each pixel of an n x n grid that the shape covers (rows top to bottom)."""
    step = 2.0 / n
    vmin, vmax = shape.box[1], shape.box[3]
    j0 = max(0, int(math.floor((1.0 - vmax) / step)))
    j1 = min(n, int(math.ceil((1.0 - vmin) / step)))
    weight = 1.0 / SUB
    rows = [[0.0] * n for _ in range(n)]
    for j in range(j0, j1):
        # Whole pixels inside a span go through a difference array; the partly
        # covered pixels at either end of a span get their exact fraction.
        steps = [0.0] * (n + 1)
        part = rows[j]
        for k in range(SUB):
            v = 1.0 - (j + (k + 0.5) / SUB) * step
            for u0, u1 in shape.spans(v):
                x0 = min(max((u0 + 1.0) / step, 0.0), float(n))
                x1 = min(max((u1 + 1.0) / step, 0.0), float(n))
                if x1 <= x0:
                    continue
                i0 = int(x0)
                i1 = int(x1)
                if i0 == i1:
                    part[i0] += (x1 - x0) * weight
                    continue
                part[i0] += (i0 + 1 - x0) * weight
                if i1 < n:
                    part[i1] += (x1 - i1) * weight
                steps[i0 + 1] += weight
                steps[i1] -= weight
        run = 0.0
        for i in range(n):
            run += steps[i]
            c = part[i] + run
            part[i] = 1.0 if c > 0.9999 else c
    return rows


def render(n):
    """Returns n rows of straight (non-premultiplied) RGBA bytes.

    Every flame and spark lies well inside the plate's opaque area, so the plate's
    coverage alone is the pixel's alpha and the layers above it are plain colour blends.
    """
    step = 2.0 / n
    centres = [-1.0 + (k + 0.5) * step for k in range(n)]  # u of column k; v of row k is -centres[k]

    plate = coverage_map(PLATE, n)
    # Below 32 px the rim would only muddy the outline.
    plate_inner = coverage_map(PLATE_INNER, n) if n >= 32 else plate
    layers = []
    for shape, base, tip in FLAMES:
        bottom = shape.box[1]
        height = shape.box[3] - bottom
        # Colour depends only on height, so it is worked out once per row.
        colours = [mix(base, tip, (-c - bottom) / height) for c in centres]
        layers.append((coverage_map(shape, n), colours))
    if n >= 64:
        for spark in SPARKS:
            layers.append((coverage_map(spark, n), [SPARK] * n))

    # The glow is a Gaussian and therefore separable into a column and a row factor.
    glow_u = [math.exp(-(u * u) / GLOW_SPREAD) for u in centres]
    gr, gg, gb = GLOW

    rows = []
    for j in range(n):
        v = -centres[j]
        t = (v + 1.0) * 0.5
        body = mix(PLATE_BOTTOM, PLATE_TOP, t)
        # A lighter band just inside the outline catches the edge, brighter towards the top.
        rim = mix(body, RIM, 0.55 * t + 0.15)
        dv = v - GLOW_CENTRE_V
        glow_v = GLOW_STRENGTH * math.exp(-(dv * dv) / GLOW_SPREAD)
        plate_row = plate[j]
        inner_row = plate_inner[j]
        row_layers = [(cover[j], colours[j]) for cover, colours in layers if any(cover[j])]
        out = bytearray(4 * n)
        for i in range(n):
            a = plate_row[i]
            if a <= 0.0:
                continue
            inner = inner_row[i]
            if inner >= 1.0:
                r, g, b = body
            else:
                r = rim[0] + (body[0] - rim[0]) * inner
                g = rim[1] + (body[1] - rim[1]) * inner
                b = rim[2] + (body[2] - rim[2]) * inner
            glow = glow_u[i] * glow_v
            r += (gr - r) * glow
            g += (gg - g) * glow
            b += (gb - b) * glow
            for cover, colour in row_layers:
                c = cover[i]
                if c > 0.0:
                    r += (colour[0] - r) * c
                    g += (colour[1] - g) * c
                    b += (colour[2] - b) * c
            o = 4 * i
            out[o] = int(r + 0.5)
            out[o + 1] = int(g + 0.5)
            out[o + 2] = int(b + 0.5)
            out[o + 3] = int(a * 255.0 + 0.5)
        rows.append(bytes(out))
    return rows


# ---- File formats -------------------------------------------------------------------------------

def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def zlib_stored(data):
    """data as a zlib stream of stored (uncompressed) deflate blocks.

    zlib.compress() gives other bytes with another zlib (1.2 against 1.3, zlib-ng), and the icon
    is part of the launcher that anyone must be able to build again byte for byte. Stored blocks
    have one form only. They cost about 300 KB in the executable (the icon's 360 KB of pixels
    against 63 KB at level 9) but hardly any download: the published launcher is compressed with
    zstd, which squeezes the plain pixels at least as well as it would squeeze zlib's output.
    """
    out = bytearray(b"\x78\x01")  # deflate, 32 KB window, no dictionary, "fastest" level
    limit = 0xFFFF
    pos = 0
    while True:
        block = data[pos:pos + limit]
        pos += len(block)
        final = pos >= len(data)
        out += struct.pack("<BHH", 1 if final else 0, len(block), len(block) ^ 0xFFFF) + block
        if final:
            break
    # Adler-32 and CRC-32 are fixed functions: any zlib gives the same value.
    return bytes(out + struct.pack(">I", zlib.adler32(data) & 0xFFFFFFFF))


def encode_png(n, rows):
    # 8-bit RGBA, no interlace; no time or text chunks so the bytes never vary.
    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    raw = b"".join(b"\0" + r for r in rows)  # filter type 0 (None) on every scanline
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib_stored(raw))
            + png_chunk(b"IEND", b""))


def encode_ico(images):
    """images: list of (size, png_bytes). PNG payloads need Windows Vista or later."""
    count = len(images)
    out = struct.pack("<HHH", 0, 1, count)  # reserved, type 1 = icon, image count
    offset = 6 + 16 * count
    payload = b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # a 0 byte stands for 256 px
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        payload += png
    return out + payload


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make-icon.py OUTPUT.ico\n")
        return 2
    images = [(n, encode_png(n, render(n))) for n in SIZES]
    target = argv[1]
    folder = os.path.dirname(os.path.abspath(target))
    os.makedirs(folder, exist_ok=True)
    # Write beside the target and rename, so an interrupted build never leaves a
    # truncated icon that looks up to date.
    partial = target + ".part"
    with open(partial, "wb") as f:
        f.write(encode_ico(images))
    os.replace(partial, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
