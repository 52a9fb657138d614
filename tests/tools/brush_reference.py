#!/usr/bin/python3
"""Independent reference of the raster brush, written from the drawing rules with NumPy.

Usage: brush_reference.py <input.json> <pixels.rgba> <output.rgba>

input.json: a list of strokes, each {"width", "height", "erase", "colour", "diameter", "points": [[x, y], ...]}
pixels.rgba: the images before the strokes, each width*height*4 bytes, one after the other; output.rgba
gets the images after them in the same layout.
Geometry is computed in float64, blending in float32, as the rules demand.
"""
import json
import sys

import numpy as np

f32 = np.float32


def round_half_away(v):
    """Nearest integer, halves away from zero (np.round would round halves to even)."""
    r = np.trunc(v)
    frac = v - r
    step = (np.abs(frac) >= f32(0.5)).astype(np.float32) * np.sign(v).astype(np.float32)
    return r + step


def to_byte(v):
    return np.clip(round_half_away(v), 0, 255).astype(np.uint8)


def draw_segment(img, a, b, radius, edge, erase, rgba):
    h, w = img.shape[:2]
    ax, ay = a
    bx, by = b
    x0 = max(0, int(np.floor(min(ax, bx) - radius - 0.5)))
    x1 = min(w, int(np.ceil(max(ax, bx) + radius + 0.5)))
    y0 = max(0, int(np.floor(min(ay, by) - radius - 0.5)))
    y1 = min(h, int(np.ceil(max(ay, by) + radius + 0.5)))
    if x0 >= x1 or y0 >= y1:
        return
    cy, cx = np.mgrid[y0:y1, x0:x1].astype(np.float64)
    cx += 0.5
    cy += 0.5
    dx = bx - ax
    dy = by - ay
    len2 = dx * dx + dy * dy
    if len2 == 0.0:
        t = np.zeros_like(cx)
    else:
        t = np.clip(((cx - ax) * dx + (cy - ay) * dy) / len2, 0.0, 1.0)
    px = ax + t * dx
    py = ay + t * dy
    ox = cx - px
    oy = cy - py
    dist = np.sqrt(ox * ox + oy * oy)
    cov = np.clip(edge - dist, 0.0, 1.0).astype(np.float32)
    hit = cov != f32(0)
    block = img[y0:y1, x0:x1]
    old = block.astype(np.float32)
    if erase:
        alpha = to_byte((f32(1) - cov) * old[..., 3])
        block[..., 3] = np.where(hit, alpha, block[..., 3])
        return
    sa = cov * rgba[3]
    da = old[..., 3] / f32(255)
    inv = f32(1) - sa
    out = inv * da + sa
    with np.errstate(divide="ignore", invalid="ignore"):
        for c in range(3):
            oc = old[..., c] / f32(255)
            v = to_byte((oc * da * inv + rgba[c] * sa) / out * f32(255))
            block[..., c] = np.where(hit & (out > f32(0)), v, block[..., c])
    block[..., 3] = np.where(hit, to_byte(out * f32(255)), block[..., 3])


def stroke(spec, img):
    colour = spec["colour"]
    rgba = [f32(colour & 0xFF) / f32(255), f32((colour >> 8) & 0xFF) / f32(255),
            f32((colour >> 16) & 0xFF) / f32(255), f32(colour >> 24) / f32(255)]
    radius = float(np.float32(spec["diameter"])) * 0.5
    edge = radius + 0.5
    pts = [(float(x), float(y)) for x, y in spec["points"]]
    for p, q in zip(pts, pts[1:]):
        draw_segment(img, p, q, radius, edge, spec["erase"], rgba)
    draw_segment(img, pts[-1], pts[-1], radius, edge, spec["erase"], rgba)


def main():
    specs = json.load(open(sys.argv[1]))
    data = open(sys.argv[2], "rb").read()
    out = bytearray()
    offset = 0
    for spec in specs:
        w, h = spec["width"], spec["height"]
        n = w * h * 4
        img = np.frombuffer(data[offset:offset + n], dtype=np.uint8).reshape(h, w, 4).copy()
        offset += n
        stroke(spec, img)
        out += img.tobytes()
    open(sys.argv[3], "wb").write(bytes(out))


if __name__ == "__main__":
    main()
