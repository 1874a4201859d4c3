#!/usr/bin/python3
"""Paints VRN Launcher's two pictures procedurally, so the repository needs no binary art source.

  resources/still.jpg  960 x 600 background scene of the launcher window (baseline JPEG)
  resources/logo.png   1600 x 600 RGBA title, drawn at half size over the top of the window

Debian packages it needs:
  apt-get install -y --no-install-recommends python3-numpy python3-pil fonts-adf-romande

Run it with Debian's interpreter: a pyenv or venv python3 that comes first on PATH usually
has no PIL.
  /usr/bin/python3 tools/release/make-pictures.py              # writes both pictures and checks them
  /usr/bin/python3 tools/release/make-pictures.py --preview build/pictures/preview.png
  /usr/bin/python3 tools/release/make-pictures.py --frames DIR [--count N] [--start K]

The scene is a function of time, render_scene(t) for 0 <= t < 16 s. Everything that moves
repeats every 16 s (embers travel their paths a whole number of times, flicker is a sum of
sinusoids with whole cycles per 16 s, smoke drifts in two cross-faded phases), so 480 frames
at 30 fps loop without a seam; still.jpg is the frame at t = 0. Seeds are fixed and nothing
depends on the clock, so every run writes the same bytes.
"""

import argparse
import os
import sys
import time
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STILL_PATH = os.path.join(ROOT, "resources", "still.jpg")
LOGO_PATH = os.path.join(ROOT, "resources", "logo.png")
FONT_PATH = "/usr/share/fonts/truetype/adf/RomandeADFStd-DemiBold.otf"

W, H = 960, 600          # scene size; the window shows it at 800 x 500
LOGO_W, LOGO_H = 1600, 600
PERIOD = 16.0            # seconds; the length of the looping background clip
JPEG_QUALITY = 88
STILL_LIMIT = 200 * 1024
LOGO_LIMIT = 400 * 1024

# Where the window's own chrome falls on the scene (in scene pixels): the title covers the
# top, the bottom panel starts at 382/500 of the height. The fire sits between the two.
PANEL_Y = H * 382 / 500
HORIZON_Y = 354.0        # where the far valley floor meets the mountains
FIRE_X = 488.0


# ---- Colour helpers ----------------------------------------------------------------------------
# The scene is lit in linear light (glows add up like light does) and tone-mapped at the end.

def srgb_to_linear(c):
    c = np.asarray(c, np.float64) / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(x):
    x = np.clip(x, 0.0, 1.0)
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)


def lin(hex_colour, gain=1.0):
    h = hex_colour.lstrip("#")
    return (srgb_to_linear([int(h[i:i + 2], 16) for i in (0, 2, 4)]) * gain).astype(np.float32)


def smoothstep(a, b, x):
    t = np.clip((x - a) / (b - a), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def wave(t, cycles, phase):
    """A sinusoid of t that makes a whole number of cycles per loop, so it never jumps."""
    return np.sin(2.0 * np.pi * (cycles * t / PERIOD + phase))


def _peaks(x, peaks):
    """A mountain line as the highest of a few pointed peaks (centre, height, half-width)."""
    out = np.zeros_like(x, dtype=np.float64)
    for cx, height, width in peaks:
        out = np.maximum(out, height * np.exp(-np.abs(x - cx) / width) ** 1.3)
    return out


def seeded(name):
    """A random stream of its own for each element, so retuning one leaves the others as they are."""
    return np.random.default_rng([0x7A401E, zlib.crc32(name.encode())])


# ---- Noise -------------------------------------------------------------------------------------
# Value noise on a periodic lattice, interpolated with cubic B-splines (smooth, no grid
# artefacts). On a regular pixel grid the interpolation is separable, so a whole octave is two
# small matrix products, cheap enough to redo every frame for the drifting smoke.

def _bspline(f):
    f2 = f * f
    f3 = f2 * f
    return ((1 - f) ** 3 / 6, (3 * f3 - 6 * f2 + 4) / 6, (-3 * f3 + 3 * f2 + 3 * f + 1) / 6, f3 / 6)


def _interp_matrix(n, cells, offset=0.0):
    x = (np.arange(n) + 0.5) / n * cells + offset
    i = np.floor(x).astype(np.int64)
    m = np.zeros((n, cells))
    rows = np.arange(n)
    for k, w in enumerate(_bspline(x - i)):
        np.add.at(m, (rows, (i - 1 + k) % cells), w)
    return m


class TiledFbm:
    """Fractal noise that tiles over an h x w frame. field(oy, ox) samples it shifted by a
    fraction of the frame, continuously, so moving layers glide instead of stepping."""

    def __init__(self, rng, h, w, cells_y, cells_x, octaves, gain=0.5):
        self.h, self.w = h, w
        self.octaves = []
        amp = 1.0
        for o in range(octaves):
            gy, gx = cells_y * 2 ** o, cells_x * 2 ** o
            self.octaves.append((gy, gx, amp, rng.standard_normal((gy, gx))))
            amp *= gain
        # The frame holds whole periods, so mean and spread are the same at every offset.
        self.scale, self.mean = 1.0, 0.0
        f = self.field()
        self.mean, self.scale = float(f.mean()), 1.0 / float(f.std())

    def field(self, oy=0.0, ox=0.0):
        out = np.zeros((self.h, self.w))
        for gy, gx, amp, g in self.octaves:
            my = _interp_matrix(self.h, gy, oy * gy)
            mx = _interp_matrix(self.w, gx, ox * gx)
            out += amp * ((my @ g) @ mx.T)
        return ((out - self.mean) * self.scale).astype(np.float32)


def noise_1d(rng, n, cells, octaves, gain=0.5):
    out = np.zeros(n)
    amp = 1.0
    for o in range(octaves):
        c = cells * 2 ** o
        out += amp * (_interp_matrix(n, c) @ rng.standard_normal(c))
        amp *= gain
    return out / out.std()


def noise_at(rng, yy, xx, octaves, gain=0.5, lattice=128):
    """Fractal noise at arbitrary points (lattice units), for the perspective ground."""
    out = np.zeros(yy.shape)
    amp = 1.0
    for o in range(octaves):
        g = rng.standard_normal((lattice, lattice))
        s = 2.0 ** o
        y, x = yy * s + 17.3 * o, xx * s + 41.7 * o
        iy, ix = np.floor(y).astype(np.int64), np.floor(x).astype(np.int64)
        wy, wx = _bspline(y - iy), _bspline(x - ix)
        for a in range(4):
            ry = (iy - 1 + a) % lattice
            for b in range(4):
                out += amp * wy[a] * wx[b] * g[ry, (ix - 1 + b) % lattice]
        amp *= gain
    return out / out.std()


def gaussian_blur(a, sigma):
    """Separable Gaussian blur of a 2-D float array, edges padded with zeros."""
    if sigma <= 0:
        return a.copy()
    r = int(np.ceil(3.5 * sigma))
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)
    k /= k.sum()
    out = a.astype(np.float64)
    for axis in (0, 1):
        n = out.shape[axis] + 2 * r + len(k)
        size = 1 << int(np.ceil(np.log2(n)))
        fk = np.fft.rfft(k, size)
        fa = np.fft.rfft(out, size, axis=axis)
        shape = [1, 1]
        shape[axis] = -1
        full = np.fft.irfft(fa * fk.reshape(shape), size, axis=axis)
        out = np.take(full, np.arange(r, r + a.shape[axis]), axis=axis)
    return out.astype(np.float32)


# ---- The scene ---------------------------------------------------------------------------------

def _poly_mask(polys, holes=(), ss=4):
    """Anti-aliased coverage of polygons given in scene pixels (supersampled)."""
    img = Image.new("L", (W * ss, H * ss), 0)
    d = ImageDraw.Draw(img)
    for p in polys:
        d.polygon([(x * ss, y * ss) for x, y in p], fill=255)
    for p in holes:
        d.polygon([(x * ss, y * ss) for x, y in p], fill=0)
    img = img.resize((W, H), Image.BOX)
    return np.asarray(img, np.float32) / 255.0


class Layers:
    """Paints layers back to front and keeps two parts of the picture apart: what does not
    depend on the fire's light, and what is lit by it (scaled by the flicker every frame)."""

    def __init__(self):
        self.base = np.zeros((H, W, 3), np.float32)
        self.lit = np.zeros((H, W, 3), np.float32)
        self.sky_visible = np.ones((H, W), np.float32)

    def over(self, alpha, base, lit):
        a = alpha[..., None]
        self.base = self.base * (1 - a) + base * a
        self.lit = self.lit * (1 - a) + lit * a
        self.sky_visible *= 1 - alpha


class Scene:
    def __init__(self):
        yy, xx = np.mgrid[0:H, 0:W].astype(np.float32) + 0.5
        x1 = np.arange(W, dtype=np.float32) + 0.5

        # The fire's light: a broad warm dome over the valley and a hot band on the horizon.
        dx, dyh = xx - FIRE_X, yy - HORIZON_Y
        broad = np.exp(-(dx / 400) ** 2 - (dyh / 135) ** 2)
        mid = np.exp(-(dx / 190) ** 2 - (dyh / 55) ** 2)
        core = np.exp(-(dx / 120) ** 2 - (dyh / 16) ** 2)
        glow = (broad[..., None] * lin("#9a3410", 0.75) + mid[..., None] * lin("#d0602a", 1.0)
                + core[..., None] * lin("#ffb060", 2.8))
        self.glow_broad = broad
        layers = Layers()

        # Sky: blue-violet black above, dusky violet toward the horizon.
        stops = [(0, "#04040b"), (140, "#08081f"), (240, "#120e2e"), (320, "#1e1334"), (380, "#2a192e")]
        ys = np.array([s[0] for s in stops], np.float32)
        cols = np.array([lin(s[1]) for s in stops])
        sky = np.stack([np.interp(yy[:, 0], ys, cols[:, c]) for c in range(3)], -1).astype(np.float32)
        sky = np.broadcast_to(sky[:, None, :], (H, W, 3)).copy()

        # Clouds: long smoky banks, darker than the sky, their undersides lit by the fire.
        clouds = TiledFbm(seeded("clouds"), H, W, 4, 3, 6).field()
        band = smoothstep(60, 190, yy) * (1 - smoothstep(HORIZON_Y - 80, HORIZON_Y - 10, yy))
        dens = smoothstep(-0.6, 1.3, clouds) * band
        under = np.clip(-np.gradient(clouds, axis=0) * 8, 0, 1) * dens
        reach = np.exp(-(dx / 520) ** 2 - (dyh / 240) ** 2)[..., None]
        sky_base = sky * (1 - 0.55 * dens[..., None])
        sky_lit = glow * (1 - 0.3 * dens[..., None]) + reach * lin("#c0582a", 0.28) * (0.5 * dens + 1.4 * under)[..., None]
        layers.base, layers.lit = sky_base, sky_lit
        self.stars = self._make_stars(seeded("stars"), dens)

        # Mountains, far to near. Far ones melt into haze lit by the fire; mist gathers at
        # their feet. The near cliffs frame the valley and keep a thin rim of firelight.
        # A tall far peak stands behind the fire so its silhouette is cut against the glow.
        ridge_far = (HORIZON_Y - 36 - _peaks(x1, [(610, 58, 120), (340, 30, 90), (835, 44, 130), (110, 34, 110)])
                     - 7 * noise_1d(seeded("far ridge"), W, 6, 6) - 6 * np.abs(noise_1d(seeded("far peaks"), W, 16, 4)))
        ridge_mid = (HORIZON_Y - 16 - _peaks(x1, [(150, 80, 170), (430, 22, 60), (770, 50, 110)])
                     - 8 * noise_1d(seeded("mid ridge"), W, 5, 6) - 6 * np.abs(noise_1d(seeded("mid peaks"), W, 13, 4)))
        for ridge, haze, dark, mist_gain in ((ridge_far, 0.78, "#150f1c", 0.9), (ridge_mid, 0.5, "#0e0a12", 0.7)):
            below = yy - ridge[None, :]
            a = np.clip(below + 0.5, 0, 1)
            mist = smoothstep(0, 90, below) * smoothstep(HORIZON_Y - 90, HORIZON_Y + 4, yy) * mist_gain
            base = lin(dark) * (1 - haze) + sky * haze
            base = base * (1 - mist[..., None]) + lin("#3a2430")[None, None, :] * mist[..., None]
            lit = glow * (haze * 0.55 + mist[..., None] * 0.9)
            rim = np.exp(-np.clip(below, 0, None) / 2.0) * a
            lit = lit + rim[..., None] * glow * 0.6
            layers.over(a, base, lit)
        self._ruins_far(layers, ridge_mid, sky, glow)

        # The valley floor: a smouldering ember field seen in perspective, its cracks glowing.
        self._ground(seeded("ground"), layers, glow)

        # Cliffs on both sides, dropping into the valley; a ruined tower on the right one.
        fx = x1 / W
        cliff = np.where(fx < 0.5, 250 + 300 * smoothstep(0.0, 0.44, fx) ** 1.7,
                         228 + 330 * smoothstep(1.0, 0.58, fx) ** 1.6)
        cliff = cliff - 14 * noise_1d(seeded("cliffs"), W, 9, 6, gain=0.55) - 8 * np.abs(noise_1d(seeded("crags"), W, 30, 3))
        below = yy - cliff[None, :]
        rock_a = np.clip(below + 0.5, 0, 1)
        tower = np.maximum(self._tower_mask(cliff), self._tree_mask(cliff))
        a = np.maximum(rock_a, tower)
        rock = TiledFbm(seeded("rock"), H, W, 12, 12, 4).field()
        base = lin("#080605")[None, None, :] * (1 + 0.25 * rock[..., None]) * np.ones((H, W, 1), np.float32)
        # Firelight catches the cliff tops and the tower's left flank, the sides facing the fire.
        edge = np.exp(-np.clip(below, 0, None) / 1.6) * (1 - tower)
        flank = np.clip(tower - np.roll(tower, 2, axis=1), 0, 1) * (1 - rock_a) * 0.6
        lit = glow * (0.012 + 0.6 * edge[..., None] + flank[..., None] * 0.5)
        layers.over(a, base, lit)
        self.emit *= (1 - a)[..., None]

        # Bloom: firelight scattered in the air in front of everything.
        layers.lit += mid[..., None] * lin("#c05020", 0.10) + core[..., None] * lin("#ffa050", 0.12)

        self.base, self.lit = layers.base, layers.lit
        self.sky_visible = layers.sky_visible

        # Light rays fanning up from the fire, two patterns that slowly trade places.
        ang = np.arctan2(xx - FIRE_X, HORIZON_Y + 40 - yy)
        r = np.hypot(xx - FIRE_X, yy - HORIZON_Y - 40)
        fall = np.exp(-r / 170) * smoothstep(30, 100, r) * (yy < HORIZON_Y + 5)
        self.rays = []
        for i in range(2):
            n = noise_1d(seeded(f"rays {i}"), 2048, 96, 3)
            pat = smoothstep(-0.6, 2.2, n[((ang / (2 * np.pi) + 0.5) * 2048).astype(np.int64) % 2048])
            self.rays.append((pat * fall * self.sky_visible)[..., None] * lin("#ff9a48", 0.009))

        # Smoke: two noise fields drifting right and up, cross-faded in two phases.
        self.smoke = [TiledFbm(seeded(f"smoke {i}"), H, W, 5, 3, 5) for i in range(2)]
        self.smoke_band = (smoothstep(130, 310, yy) * (1 - 0.5 * smoothstep(430, 600, yy))).astype(np.float32)

        # Vignette: darker corners and a calmer top for the title.
        nx, ny = (xx - W * 0.5) / (W * 0.5), (yy - H * 0.58) / (H * 0.62)
        vig = np.clip(1 - 0.42 * (nx * nx + ny * ny) ** 1.3, 0, 1)
        vig *= 0.55 + 0.45 * smoothstep(-40, 260, yy)
        self.vignette = vig[..., None].astype(np.float32)

        self.grain = seeded("grain").normal(0, 1.0, (H, W, 1)).astype(np.float32)
        self.embers = self._make_embers()

    # -- static pieces --

    def _make_stars(self, rng, clouds):
        n = 90
        x = rng.uniform(0, W, n)
        y = rng.uniform(0, 260, n)
        b = rng.uniform(0.02, 0.09, n) ** 1.4 * 2.2
        clear = 1 - clouds[y.astype(int), x.astype(int)]
        return [(x[i], y[i], b[i] * clear[i], rng.integers(2, 9), rng.uniform()) for i in range(n)]

    def _tower_mask(self, cliff):
        cx = 866.0
        foot = float(cliff[int(cx) - 30:int(cx) + 30].max()) + 20
        top = 152.0
        ground = H + 10.0        # everything reaches down into the rock, which hides it
        body = [(cx - 24, ground), (cx - 24, foot - 40), (cx - 20, top + 10), (cx - 21, top + 2),
                (cx - 16, top + 2), (cx - 16, top + 8), (cx - 12, top + 8), (cx - 12, top + 1),
                (cx - 7, top + 1), (cx - 6, top + 10), (cx - 2, top + 16), (cx + 1, top + 28),
                (cx + 5, top + 31), (cx + 8, top + 44), (cx + 12, top + 47), (cx + 15, top + 60),
                (cx + 19, top + 64), (cx + 21, top + 90), (cx + 24, foot - 40), (cx + 31, ground)]
        # What is left of the curtain wall, stepping down toward the valley.
        wall = [(cx - 20, ground), (cx - 20, foot - 58), (cx - 30, foot - 56), (cx - 33, foot - 62),
                (cx - 37, foot - 59), (cx - 40, foot - 46), (cx - 47, foot - 43), (cx - 50, foot - 35),
                (cx - 58, foot - 28), (cx - 62, foot - 20), (cx - 66, ground)]
        windows = [[(cx - 7, top + 44), (cx - 5, top + 40), (cx - 3, top + 44), (cx - 3, top + 60), (cx - 7, top + 60)],
                   [(cx - 10, top + 92), (cx - 8, top + 89), (cx - 6, top + 92), (cx - 6, top + 104), (cx - 10, top + 104)],
                   [(cx + 7, top + 118), (cx + 9, top + 115), (cx + 11, top + 118), (cx + 11, top + 128), (cx + 7, top + 128)]]
        return _poly_mask([body, wall], windows)

    def _tree_mask(self, cliff):
        """A dead, wind-bent tree on the left cliff's shoulder, black against the glow."""
        rng = seeded("tree")
        x0 = 186
        y0 = float(cliff[x0 - 4:x0 + 5].min()) + 6
        polys = []

        def branch(x, y, angle, length, width, depth):
            # A few slightly bent pieces per limb, tapering as they go.
            pieces = 3
            for _ in range(pieces):
                angle += rng.normal(0, 0.18)
                nx, ny = x + np.cos(angle) * length / pieces, y + np.sin(angle) * length / pieces
                w1 = width * 0.88
                px, py = -np.sin(angle), np.cos(angle)
                polys.append([(x + px * width / 2, y + py * width / 2), (nx + px * w1 / 2, ny + py * w1 / 2),
                              (nx - px * w1 / 2, ny - py * w1 / 2), (x - px * width / 2, y - py * width / 2)])
                x, y, width = nx, ny, w1
            if depth == 0 or width < 0.35:
                return
            kids = int(rng.integers(2, 4)) if depth > 2 else int(rng.integers(1, 3))
            for k in range(kids):
                spread = rng.uniform(0.25, 0.7) * (1 if k % 2 == 0 else -1)
                # Limbs lean away from the fire, as if the heat had always pushed them.
                branch(x, y, angle + spread - 0.1, length * rng.uniform(0.55, 0.75), width * 0.72, depth - 1)

        # A flared foot so the trunk grows out of the rock instead of standing on it.
        polys.append([(x0 - 9, y0 + 6), (x0 - 3, y0 - 6), (x0 + 3, y0 - 6), (x0 + 10, y0 + 6)])
        branch(x0, y0, -np.pi / 2 - 0.12, 44, 9.0, 7)
        return _poly_mask(polys)

    def _ruins_far(self, layers, ridge, sky, glow):
        """Broken arches of a far-off wall on the left ridge, half lost in haze."""
        x0 = 268
        y0 = float(ridge[x0 - 32:x0 + 40].max()) + 4
        top = float(ridge[x0 - 32:x0 + 40].min())
        y1 = min(y0, top + 16)
        # A gable end still standing, the nave wall broken down to stumps between arches.
        polys = [[(x0 - 30, y0 + 30), (x0 - 30, y1 - 30), (x0 - 22, y1 - 44), (x0 - 14, y1 - 30),
                  (x0 - 12, y1 - 24), (x0 - 4, y1 - 22), (x0 - 1, y1 - 27), (x0 + 3, y1 - 21),
                  (x0 + 10, y1 - 18), (x0 + 14, y1 - 23), (x0 + 16, y1 - 12), (x0 + 22, y1 - 10),
                  (x0 + 25, y1 - 16), (x0 + 27, y1 - 7), (x0 + 31, y0 + 30)]]
        holes = [[(x0 - 25, y1 + 1), (x0 - 25, y1 - 24), (x0 - 22, y1 - 30), (x0 - 19, y1 - 24), (x0 - 19, y1 + 1)]]
        for ax in (x0 - 11, x0 + 3):
            holes.append([(ax, y1 + 1), (ax, y1 - 10), (ax + 3, y1 - 15), (ax + 6, y1 - 15),
                          (ax + 9, y1 - 10), (ax + 9, y1 + 1)])
        a = _poly_mask(polys, holes)
        base = lin("#0e0a12") * 0.5 + sky * 0.5
        layers.over(a, base, glow * 0.3)

    def _ground(self, rng, layers, glow):
        rows = np.arange(int(HORIZON_Y), H)
        y = rows.astype(np.float64)[:, None] + 0.5
        x = np.arange(W, dtype=np.float64)[None, :] + 0.5
        d = np.maximum(y - HORIZON_Y, 0.3) + 1.0
        # Ground coordinates of a camera a little above the plain: depth shrinks as 1/d.
        gz = 420.0 / d
        gx = (x - FIRE_X) * 1.1 / d
        gz, gx = np.broadcast_arrays(gz, gx)
        clarity = smoothstep(2, 26, d)      # too far to resolve: an even glow instead
        spots_n = noise_at(rng, gz * 0.55, gx * 0.55, 4)
        cracks_n = noise_at(rng, gz * 0.3, gx * 0.3, 4)
        heat_n = noise_at(rng, gz * 0.09, gx * 0.09, 3)
        spots = smoothstep(0.7, 2.1, spots_n)
        cracks = smoothstep(0.86, 0.97, 1 - np.abs(cracks_n))
        heat = (0.3 + 0.7 * smoothstep(-0.8, 1.0, heat_n)) * (0.45 + 0.55 * np.exp(-((x - FIRE_X) / 260) ** 2))
        emit = heat * (spots * 1.2 + cracks * 0.7)
        emit = emit * clarity + 0.28 * (1 - clarity) * np.exp(-((x - FIRE_X) / 330) ** 2)
        emit = emit * (0.3 + 0.7 * np.exp(-(d - 1) / 70))   # the fire burns far off; the near plain is cooler
        hot = np.clip(emit * 1.3, 0, 1)[..., None] ** 1.5
        colour = lin("#8c1a04") * (1 - hot) + lin("#ff7418") * hot
        full = np.zeros((H, W, 3), np.float32)
        full[rows] = (emit[..., None] * colour * 2.4).astype(np.float32)
        self.emit = full
        phase1 = np.zeros((H, W), np.float32)
        phase2 = np.zeros((H, W), np.float32)
        phase1[rows] = noise_at(rng, gz * 0.15, gx * 0.15, 2) * 0.35
        phase2[rows] = noise_at(rng, gz * 0.3, gx * 0.3, 2) * 0.5
        self.emit_phase = (phase1, phase2)
        self.emit_rows = rows

        a = np.zeros((H, W), np.float32)
        a[rows] = 1.0
        a[int(HORIZON_Y)] = HORIZON_Y + 1 - int(HORIZON_Y) - 0.5
        tex = np.zeros((H, W), np.float32)
        tex[rows] = noise_at(rng, gz * 0.6, gx * 0.6, 3) * clarity
        base = lin("#0a0605")[None, None, :] * (1 + 0.3 * tex[..., None]) * np.ones((H, W, 1), np.float32)
        near = np.zeros((H, W), np.float32)
        near[rows] = np.exp(-(d - 1) / 14)
        lit = glow * (0.02 + 0.4 * near[..., None])
        layers.over(a, base, lit)

    def _make_embers(self):
        """Each ember: where its path starts, how it rises and sways, its size and heat."""
        embers = []
        rng = None   # each group draws from its own stream (the lambdas read it when called)

        def add(n, x0, y0, rise, loops, sigma, amp, sway, wind, kind):
            for i in range(n):
                embers.append(dict(
                    x0=x0(), y0=y0(), rise=rise(), loops=int(rng.choice(loops)), phase=rng.uniform(),
                    sigma=sigma(), amp=amp(), sway=sway(), sway_f=rng.uniform(0.6, 2.2),
                    sway_p=rng.uniform(), wind=wind(), curl=rng.uniform(-0.25, 0.35),
                    flick_k=int(rng.integers(9, 41)), flick_p=rng.uniform(), kind=kind,
                    heat=rng.uniform(0.55, 1.0)))

        # Sparks rising out of the ember field, the bulk of the motion.
        rng = seeded("sparks")
        add(100, lambda: FIRE_X + rng.normal(0, 150), lambda: rng.uniform(HORIZON_Y + 10, 520),
            lambda: rng.uniform(160, 380), (1, 1, 2), lambda: rng.lognormal(-0.05, 0.35),
            lambda: rng.lognormal(0.0, 0.6), lambda: rng.uniform(4, 22),
            lambda: rng.uniform(0.05, 0.45), "spark")
        # Tiny far sparks dancing just above the horizon.
        rng = seeded("far sparks")
        add(60, lambda: FIRE_X + rng.normal(0, 110), lambda: rng.uniform(HORIZON_Y - 6, HORIZON_Y + 12),
            lambda: rng.uniform(40, 140), (1, 2), lambda: rng.uniform(0.45, 0.7),
            lambda: rng.lognormal(-0.6, 0.4), lambda: rng.uniform(2, 8),
            lambda: rng.uniform(0.0, 0.3), "far")
        # Out-of-focus embers close to the eye, mostly at the sides so they frame the view.
        rng = seeded("bokeh")
        def side_x():
            s = rng.uniform()
            return rng.uniform(-40, 260) if s < 0.45 else (rng.uniform(700, 1000) if s < 0.9 else rng.uniform(260, 700))
        add(16, side_x, lambda: rng.uniform(560, 660), lambda: rng.uniform(420, 640), (1,),
            lambda: rng.uniform(5, 13), lambda: rng.uniform(0.10, 0.28), lambda: rng.uniform(10, 40),
            lambda: rng.uniform(0.05, 0.3), "bokeh")
        return embers

    # -- per frame --

    def _ember_state(self, e, t):
        u = (e["phase"] + e["loops"] * t / PERIOD) % 1.0
        rise = e["rise"]
        y = e["y0"] - u * rise
        x = (e["x0"] + e["wind"] * u * rise + e["curl"] * u * u * rise
             + e["sway"] * np.sin(2 * np.pi * (e["sway_f"] * u + e["sway_p"]))
             + 3.0 * wave(t, 2, e["sway_p"]))
        env = smoothstep(0.0, 0.07, u) * (1 - smoothstep(0.3, 0.95, u))
        return u, x, y, env

    def _draw_embers(self, img, t):
        dt = 1.0 / 60
        for e in self.embers:
            u, x, y, env = self._ember_state(e, t)
            if env <= 0.001 or x < -60 or x > W + 60 or y < -60 or y > H + 60:
                continue
            _, xa, ya, _ = self._ember_state(e, t - dt)
            _, xb, yb, _ = self._ember_state(e, t + dt)
            vx, vy = (xb - xa) / (2 * dt), (yb - ya) / (2 * dt)
            if abs(vx) + abs(vy) > 2000:     # straddling the wrap: no valid speed, keep it round
                vx, vy = 0.0, -1.0
            flick = 1.0 + 0.35 * wave(t, e["flick_k"], e["flick_p"]) + 0.15 * wave(t, e["flick_k"] // 3 + 1, e["flick_p"] * 2)
            heat = e["heat"] * (1 - 0.55 * u)   # embers cool as they rise
            amp = e["amp"] * env * flick
            if e["kind"] == "bokeh":
                self._disc(img, x, y, e["sigma"], amp, heat)
            else:
                streak = np.hypot(vx, vy) / 14.0       # a short exposure smears fast sparks
                self._spark(img, x, y, vx, vy, e["sigma"], streak, amp * (3.2 if e["kind"] == "spark" else 2.0), heat)

    @staticmethod
    def _ember_colour(heat):
        cool, warm, hot = lin("#b8300a"), lin("#ff9a30"), lin("#fff0c0")
        if heat < 0.6:
            k = heat / 0.6
            return cool * (1 - k) + warm * k
        k = (heat - 0.6) / 0.4
        return warm * (1 - k) + hot * k

    def _spark(self, img, x, y, vx, vy, sigma, streak, amp, heat):
        halo_sigma = sigma * 3.5 + 1.5
        r = int(np.ceil(3.0 * max(halo_sigma, np.hypot(sigma, streak))))
        x0, x1 = max(int(x) - r, 0), min(int(x) + r + 1, W)
        y0, y1 = max(int(y) - r, 0), min(int(y) + r + 1, H)
        if x0 >= x1 or y0 >= y1:
            return
        py, px = np.mgrid[y0:y1, x0:x1].astype(np.float32)
        dx, dy = px + 0.5 - x, py + 0.5 - y
        sp = np.hypot(vx, vy)
        ux, uy = (vx / sp, vy / sp) if sp > 1e-6 else (0.0, -1.0)
        along = dx * ux + dy * uy
        across = -dx * uy + dy * ux
        sa = np.hypot(sigma, streak)
        core = np.exp(-0.5 * ((along / sa) ** 2 + (across / sigma) ** 2)) * (sigma / sa)
        halo = np.exp(-0.5 * (dx * dx + dy * dy) / halo_sigma ** 2)
        img[y0:y1, x0:x1] += (amp * core)[..., None] * self._ember_colour(heat) * 1.6
        img[y0:y1, x0:x1] += (amp * 0.1 * halo)[..., None] * self._ember_colour(heat * 0.5)

    def _disc(self, img, x, y, radius, amp, heat):
        r = int(np.ceil(radius * 2.2))
        x0, x1 = max(int(x) - r, 0), min(int(x) + r + 1, W)
        y0, y1 = max(int(y) - r, 0), min(int(y) + r + 1, H)
        if x0 >= x1 or y0 >= y1:
            return
        py, px = np.mgrid[y0:y1, x0:x1].astype(np.float32)
        d = np.hypot(px + 0.5 - x, py + 0.5 - y) / radius
        disc = 1.0 / (1.0 + d ** 8) * (0.8 + 0.2 * d * d) + 0.15 * np.exp(-d * d * 0.8)
        img[y0:y1, x0:x1] += (amp * disc)[..., None] * self._ember_colour(heat * 0.8)

    def _draw_stars(self, img, t):
        for x, y, b, k, p in self.stars:
            v = self.sky_visible[int(y), int(x)]
            if v < 0.05:
                continue
            b = b * v * (1 + 0.4 * wave(t, k, p))
            xi, yi = int(x), int(y)
            fx, fy = x - xi, y - yi
            c = lin("#cfd4ff") * b
            for (oy, ox, w) in ((0, 0, (1 - fx) * (1 - fy)), (0, 1, fx * (1 - fy)), (1, 0, (1 - fx) * fy), (1, 1, fx * fy)):
                if 0 <= yi + oy < H and 0 <= xi + ox < W:
                    img[yi + oy, xi + ox] += c * w

    def _smoke(self, t):
        """Density of the drifting smoke: two phases, each gliding for 8 s and fading out
        before it jumps back, so the sum never jumps and repeats every 16 s."""
        dens = np.zeros((H, W), np.float32)
        wsum = 0.0
        for i, field in enumerate(self.smoke):
            tau = (t / 8.0 + 0.5 * i) % 1.0
            w = 1.0 - abs(2.0 * tau - 1.0)
            if w <= 1e-4:
                continue
            # Offsets are fractions of the frame: about 15 px/s right and 6 px/s up.
            n = field.field(oy=(tau - 0.5) * 48 / H + 0.3 * i, ox=-(tau - 0.5) * 120 / W + 0.5 * i)
            dens += w * n
            wsum += w * w
        dens /= np.sqrt(wsum)   # keep the contrast steady through the cross-fade
        return smoothstep(-0.1, 1.9, dens) * self.smoke_band

    def render_linear(self, t):
        flick = (1.0 + 0.05 * wave(t, 1, 0.1) + 0.035 * wave(t, 3, 0.7) + 0.025 * wave(t, 7, 0.3)
                 + 0.015 * wave(t, 13, 0.55))
        img = self.base + self.lit * flick
        wr = 0.5 + 0.5 * np.cos(2 * np.pi * t / PERIOD)
        img += (self.rays[0] * wr + self.rays[1] * (1 - wr)) * flick
        rows = self.emit_rows
        p1, p2 = self.emit_phase
        e_fl = 1.0 + 0.28 * np.sin(2 * np.pi * (3 * t / PERIOD + p1[rows])) + 0.16 * np.sin(2 * np.pi * (8 * t / PERIOD + p2[rows]))
        img[rows] += self.emit[rows] * e_fl[..., None]
        self._draw_stars(img, t)

        smoke = self._smoke(t)[..., None]
        smoke_col = lin("#0e0a0b") + self.glow_broad[..., None] * lin("#a04820", 0.3) * flick
        img = img * (1 - 0.3 * smoke) + smoke_col * 0.3 * smoke

        self._draw_embers(img, t)
        return img * self.vignette

    def render(self, t):
        """The frame at t seconds as 8-bit sRGB, H x W x 3."""
        lin_img = self.render_linear(t)
        mapped = 1.0 - np.exp(-lin_img * 1.15)
        out = linear_to_srgb(mapped) * 255.0 + self.grain * 1.6 + 0.5
        return np.clip(out, 0, 255).astype(np.uint8)


_SCENE = None


def render_scene(t):
    """The background scene at time t (seconds); periodic: render_scene(16) == render_scene(0)."""
    global _SCENE
    if _SCENE is None:
        _SCENE = Scene()
    return _SCENE.render(float(t) % PERIOD)


# ---- The title ---------------------------------------------------------------------------------

GOLD_TOP, GOLD_MID, GOLD_BOTTOM = (0xF6, 0xDC, 0x9A), (0xEC, 0xC4, 0x70), (0xA8, 0x76, 0x30)


def _text_mask(size, ss, parts):
    """Coverage mask of text pieces [(text, font_px, x_left, baseline, tracking)] at ss x scale."""
    img = Image.new("L", (size[0] * ss, size[1] * ss), 0)
    d = ImageDraw.Draw(img)
    for text, px, x, baseline, track in parts:
        font = ImageFont.truetype(FONT_PATH, px * ss)
        pos = x * ss
        for i, ch in enumerate(text):
            # Advance by the kerned width of the prefix, plus the letter-spacing.
            adv = font.getlength(text[:i]) + track * ss * i
            d.text((pos + adv, baseline * ss), ch, font=font, fill=255, anchor="ls")
    return img


def _line_width(text, px, track):
    font = ImageFont.truetype(FONT_PATH, px)
    return font.getlength(text) + track * (len(text) - 1)


def make_logo():
    ss = 2                                   # supersampling for the bevel and the ornament
    w, h = LOGO_W * ss, LOGO_H * ss

    # Title: "THE EMBERS" in large capitals with taller initials, "OF TAVOLEN" small and
    # widely spaced beneath a divider with an ember at its heart.
    big, init = 150, 186
    words1 = [("T", init), ("HE", big), (" ", big), ("E", init), ("MBERS", big)]
    track1 = 6
    widths = [_line_width(t, p, track1) + track1 for t, p in words1]
    line1_w = sum(widths) - track1
    x = (LOGO_W - line1_w) / 2
    base1 = 262
    parts = []
    for (t, p), wd in zip(words1, widths):
        parts.append((t, p, x, base1, track1))
        x += wd
    small, track2 = 70, 22
    line2 = "OF TAVOLEN"
    line2_w = _line_width(line2, small, track2)
    base2 = 420
    parts2 = [(line2, small, (LOGO_W - line2_w) / 2, base2, track2)]

    font_big = ImageFont.truetype(FONT_PATH, init)
    cap_top1 = base1 - (font_big.getbbox("T", anchor="ls")[3] - font_big.getbbox("T", anchor="ls")[1])
    font_small = ImageFont.truetype(FONT_PATH, small)
    cap2 = font_small.getbbox("T", anchor="ls")
    cap_top2 = base2 + cap2[1]

    text = np.asarray(_text_mask((LOGO_W, LOGO_H), ss, parts + parts2), np.float32) / 255.0

    # Divider: hairlines tapering away from a small flame, diamonds at their ends.
    # Hairlines only a few pixels thick: drawn 4x finer still, then averaged down.
    q = ss * 4
    orn_img = Image.new("L", (LOGO_W * q, LOGO_H * q), 0)
    flame_img = Image.new("L", (LOGO_W * q, LOGO_H * q), 0)
    d, df = ImageDraw.Draw(orn_img), ImageDraw.Draw(flame_img)

    def poly(draw, pts, fill=255):
        draw.polygon([(x * q, y * q) for x, y in pts], fill=fill)

    cx, cy = LOGO_W / 2, 326.0
    span, gap = 330.0, 48.0
    for sgn in (-1, 1):
        poly(d, [(cx + sgn * gap, cy - 2.4), (cx + sgn * (gap + span), cy - 0.35),
                 (cx + sgn * (gap + span), cy + 0.35), (cx + sgn * gap, cy + 2.4)])
        ex = cx + sgn * (gap + span + 13)
        poly(d, [(ex - 8, cy), (ex, cy - 4.5), (ex + 8, cy), (ex, cy + 4.5)])
        dx2 = cx + sgn * (gap - 13)
        poly(d, [(dx2 - 5, cy), (dx2, cy - 3.5), (dx2 + 5, cy), (dx2, cy + 3.5)])

    # The ember: a leaning flame drawn as an outline around a separate inner tongue.
    def flame(height, half_width, bottom, lean, shift=0.0):
        s = np.linspace(0, 1, 160)
        half = half_width * np.sin(np.pi * np.minimum(s ** 0.75, 1)) * (1 - s) ** 0.3
        off = lean * s ** 2.2 + shift
        left = [(cx - half[i] + off[i], bottom - s[i] * height) for i in range(len(s))]
        right = [(cx + half[i] + off[i], bottom - s[i] * height) for i in reversed(range(len(s)))]
        return left + right

    bottom = cy + 17
    poly(df, flame(54, 16, bottom, 6))
    poly(df, flame(38, 10.5, bottom - 3.5, 4, 0.3), fill=0)
    poly(df, flame(27, 6.5, bottom - 6.5, 3, 0.4))
    orn = np.asarray(orn_img.resize((w, h), Image.BOX), np.float32) / 255.0
    flame_mask = np.asarray(flame_img.resize((w, h), Image.BOX), np.float32) / 255.0
    orn = np.maximum(orn, flame_mask)
    fill_mask = np.maximum(text, orn)

    # Gold: light at the top of each line, deep amber at its foot.
    yy = (np.arange(h, dtype=np.float32) + 0.5) / ss
    def ramp(top, bottom):
        k = np.clip((yy - top) / (bottom - top), 0, 1)
        out = np.empty((h, 3), np.float32)
        for c in range(3):
            out[:, c] = np.interp(k, [0, 0.45, 1], [GOLD_TOP[c], GOLD_MID[c], GOLD_BOTTOM[c]])
        return out
    g1 = ramp(cap_top1, base1 + 4)
    g2 = ramp(cap_top2 - 30, base2 + 4)
    gold = np.where((yy < 300)[:, None], g1, g2)
    gold = np.where(((yy >= 290) & (yy < 350))[:, None], ramp(cy - 40, cy + 18), gold)
    gold = np.broadcast_to(gold[:, None, :], (h, w, 3)).astype(np.float32) / 255.0

    # Bevel: light from the upper left on a rounded height field of the letters.
    height = gaussian_blur(fill_mask, 2.2 * ss)
    gy, gx = np.gradient(height)
    nz = 1.0 / (6.0 * ss)
    norm = np.sqrt(gx * gx + gy * gy + nz * nz)
    light = np.array([-0.45, -0.75, 0.5])
    light /= np.linalg.norm(light)
    shade = (-gx * light[0] - gy * light[1] + nz * light[2]) / norm - light[2]
    shade = np.clip(shade, -1, 1)[..., None]
    gold = np.where(shade > 0, gold + (np.array([1.0, 0.96, 0.84]) - gold) * shade * 0.55,
                    gold * (1 + shade * 0.45))
    # The ember glows hotter than the metal around it.
    gold = gold + (np.array([1.0, 0.93, 0.72]) - gold) * (flame_mask * 0.35)[..., None]

    # Stroke: a thin dark bronze outline hugging the letters.
    outer = np.clip(gaussian_blur(fill_mask, 1.3 * ss) * 3.2, 0, 1)
    outer = np.maximum(outer, fill_mask)

    # Back to front, premultiplied: warm outer glow, soft drop shadow, outline, gold.
    glow_wide = np.clip(gaussian_blur(outer, 22 * ss) * 1.5, 0, 1) * 0.42
    glow_near = np.clip(gaussian_blur(outer, 7 * ss) * 1.2, 0, 1) * 0.38
    shadow = np.roll(gaussian_blur(outer, 5 * ss), (5 * ss, 3 * ss), axis=(0, 1)) * 0.85
    premul = np.zeros((h, w, 4), np.float32)

    def over(rgb, a):
        a = np.clip(a, 0, 1)[..., None]
        premul[..., :3] = premul[..., :3] * (1 - a) + np.asarray(rgb, np.float32) * a
        premul[..., 3:] = premul[..., 3:] * (1 - a) + a

    over(np.array([0.88, 0.42, 0.12]), glow_wide)
    over(np.array([0.95, 0.58, 0.20]), glow_near)
    over(np.array([1.0, 0.55, 0.15]), np.clip(gaussian_blur(flame_mask, 9 * ss) * 1.6, 0, 1) * 0.55)
    over(np.array([0.03, 0.015, 0.0]), shadow)
    over(np.array([0.20, 0.11, 0.04]), outer)
    over(np.clip(gold, 0, 1), fill_mask)

    # Down to the final size; back to straight alpha for the PNG.
    premul = premul.reshape(LOGO_H, ss, LOGO_W, ss, 4).mean(axis=(1, 3))
    alpha = premul[..., 3]
    rgb = np.where(alpha[..., None] > 1e-6, premul[..., :3] / np.maximum(alpha, 1e-6)[..., None], 0)
    a8 = np.clip(alpha * 255 + 0.5, 0, 255).astype(np.uint8)
    rgb8 = np.clip(rgb * 255 + 0.5, 0, 255).astype(np.uint8)
    rgb8[a8 == 0] = 0
    return Image.fromarray(np.dstack([rgb8, a8]), "RGBA")


# ---- Output, checks and preview ----------------------------------------------------------------

def write_still(frame, path):
    # Baseline, 4:2:0: every JPEG decoder the launcher may meet handles it.
    Image.fromarray(frame, "RGB").save(path, "JPEG", quality=JPEG_QUALITY, progressive=False,
                                       optimize=True, subsampling="4:2:0")


def write_logo(path):
    make_logo().save(path, "PNG", optimize=True)


def check_outputs():
    with Image.open(STILL_PATH) as im:
        assert im.format == "JPEG" and im.size == (W, H) and im.mode == "RGB", (im.format, im.size, im.mode)
        assert not im.info.get("progressive") and not im.info.get("progression"), "JPEG must be baseline"
    with Image.open(LOGO_PATH) as im:
        assert im.format == "PNG" and im.size == (LOGO_W, LOGO_H) and im.mode == "RGBA", (im.format, im.size, im.mode)
        alpha = np.asarray(im)[..., 3]
        assert (alpha == 0).any(), "the logo needs transparent surroundings"
        assert (alpha >= 250).any(), "the logo needs opaque letters"
    still_bytes, logo_bytes = os.path.getsize(STILL_PATH), os.path.getsize(LOGO_PATH)
    assert still_bytes < STILL_LIMIT, still_bytes
    assert logo_bytes < LOGO_LIMIT, logo_bytes
    print(f"{os.path.relpath(STILL_PATH, ROOT)}: {W}x{H} JPEG baseline, {still_bytes} bytes")
    print(f"{os.path.relpath(LOGO_PATH, ROOT)}: {LOGO_W}x{LOGO_H} PNG RGBA, {logo_bytes} bytes")


def write_preview(path):
    """The window as the launcher draws it: scene, top-to-bottom shade, title, bottom panel."""
    ww, wh = 800, 500
    scene = Image.open(STILL_PATH).convert("RGB").resize((ww, wh), Image.BICUBIC)
    base = np.asarray(scene, np.float32) / 255.0
    y = (np.arange(wh) + 0.5) / wh
    shade = np.interp(y, [0.0, 0.32, 0.74, 1.0], [0.30, 0.08, 0.60, 1.0])[:, None, None]
    base = base * (1 - shade) + np.array([0x0D, 0x09, 0x07]) / 255.0 * shade
    img = Image.fromarray((base * 255 + 0.5).astype(np.uint8), "RGB").convert("RGBA")
    logo = Image.open(LOGO_PATH).resize((ww, 300), Image.LANCZOS)
    img.alpha_composite(logo, (0, 0))
    panel = Image.new("RGBA", (ww, wh - 382), (0x0A, 0x08, 0x0C, 200))
    img.alpha_composite(panel, (0, 382))
    ImageDraw.Draw(img).line([(0, 382), (ww - 1, 382)], fill=(0xC9, 0xA2, 0x5C, 200))
    img.convert("RGB").save(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--frames", metavar="DIR", help="also write the looping clip as PNG frames")
    ap.add_argument("--count", type=int, default=480, help="frames to write (30 fps; 480 = one loop)")
    ap.add_argument("--start", type=int, default=0, help="first frame number")
    ap.add_argument("--preview", metavar="FILE", help="also write a mock-up of the launcher window")
    args = ap.parse_args()

    os.makedirs(os.path.dirname(STILL_PATH), exist_ok=True)
    t0 = time.perf_counter()
    first = render_scene(0.0)
    t1 = time.perf_counter()
    render_scene(0.0)
    t2 = time.perf_counter()
    print(f"scene set-up {t1 - t0:.2f} s, one frame {t2 - t1:.2f} s")
    write_still(first, STILL_PATH)
    write_logo(LOGO_PATH)
    check_outputs()

    if args.preview:
        os.makedirs(os.path.dirname(os.path.abspath(args.preview)), exist_ok=True)
        write_preview(args.preview)
        print(f"preview: {args.preview}")
    if args.frames:
        os.makedirs(args.frames, exist_ok=True)
        for i in range(args.start, args.start + args.count):
            frame = render_scene(i / 30.0)
            Image.fromarray(frame, "RGB").save(os.path.join(args.frames, f"frame{i:04d}.png"))
        print(f"frames {args.start}..{args.start + args.count - 1}: {args.frames}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
