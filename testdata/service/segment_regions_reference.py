#!/usr/bin/python3
"""The page's regions from a layout, as the rules give them, for the segment_regions tests.

stdin: {"width", "height", "gray": [row-major bytes], "bubbles": [[x, y], ...] lists, "fills": the filled
outline of each bubble and glyph on a (width + 1) x (height + 1) canvas as row-major 0/1 lists (the polygon
fill itself is the page library's and is taken as given), "segments": [{"rect", "bubble", "sfx"}],
"glyphs": [[x, y], ...] lists, "glyph_fills", "panels": [[x0, y0, x1, y1]]}.
stdout: [{"kind", "rect": [x, y, w, h], "bounds", "mask": "0/1 per pixel", "bubble", "sfx"}].
"""
import json
import math
import sys

import numpy as np
from scipy import ndimage

F32_MAX = float(np.finfo(np.float32).max)


def f32(v):
    return float(np.float32(v))


def clamp(box, w, h):
    out = []
    for i, v in enumerate(box):
        v = 0.0 if math.isnan(v) else max(v, 0.0)
        out.append(f32(min(v, w if i % 2 == 0 else h)))
    return out


def u32(v):
    if math.isnan(v) or v <= 0:
        return 0
    return min(int(v), 4294967295)


def rect_of(b):
    x, y = u32(math.floor(b[0])), u32(math.floor(b[1]))
    right, bottom = u32(math.ceil(b[2])), u32(math.ceil(b[3]))
    return [x, y, max(right - x if right > x else 0, 1), max(bottom - y if bottom > y else 0, 1)]


def outline_box(points):
    b = [F32_MAX, F32_MAX, -F32_MAX, -F32_MAX]
    for x, y in points:
        if not math.isnan(x):
            b[0], b[2] = min(b[0], x), max(b[2], x)
        if not math.isnan(y):
            b[1], b[3] = min(b[1], y), max(b[3], y)
    return b


def crop(canvas, rect):
    """The rect's part of a canvas, zeros beyond it."""
    x, y, w, h = rect
    out = np.zeros((h, w), dtype=bool)
    part = canvas[y:y + h, x:x + w]
    out[:part.shape[0], :part.shape[1]] = part
    return out


def main():
    s = json.load(sys.stdin)
    W, H = s["width"], s["height"]
    gray = np.array(s["gray"], dtype=np.uint8).reshape(H, W)
    canvas = lambda flat: np.array(flat, dtype=bool).reshape(H + 1, W + 1)
    fills = [canvas(f) for f in s["fills"]]
    glyph_fills = [canvas(f) for f in s["glyph_fills"]]

    def ink(rect):
        x, y, w, h = rect
        out = np.zeros((h, w), dtype=bool)
        part = gray[y:y + h, x:x + w] < 160
        out[:part.shape[0], :part.shape[1]] = part
        return out

    regions = []
    referred = sorted({seg["bubble"] for seg in s["segments"] if seg["bubble"] is not None})
    position = {}
    for i, outline in enumerate(s["bubbles"]):
        if i not in referred:
            continue
        bounds = clamp(outline_box(outline), W, H)
        rect = rect_of(bounds)
        position[i] = len(regions)
        regions.append({"kind": "bubble", "rect": rect, "bounds": bounds, "mask": crop(fills[i], rect),
                        "bubble": None, "sfx": False})
    glyph_boxes = [outline_box(g) for g in s["glyphs"]]
    for seg in s["segments"]:
        bounds = clamp(seg["rect"], W, H)
        rect = rect_of(bounds)
        b = seg["bubble"]
        if b is not None:
            grown = ndimage.binary_dilation(crop(fills[b], rect), structure=np.ones((7, 7), dtype=bool))
            mask = grown & ink(rect)
        else:
            mask = np.zeros((rect[3], rect[2]), dtype=bool)
            for gb, gf in zip(glyph_boxes, glyph_fills):
                ow = max(f32(min(gb[2], bounds[2]) - max(gb[0], bounds[0])), 0.0)
                oh = max(f32(min(gb[3], bounds[3]) - max(gb[1], bounds[1])), 0.0)
                if f32(ow * oh) > 0:
                    mask |= crop(gf, rect)
        count = int(mask.sum())
        area = np.float32(max(f32(bounds[2] - bounds[0]), 0.0)) * np.float32(max(f32(bounds[3] - bounds[1]), 0.0))
        low, high = area * np.float32(0.02), area * np.float32(0.6)
        if b is None and (low >= np.float32(count) or np.float32(count) >= high):
            mask = ink(rect)
            count = int(mask.sum())
        if low >= np.float32(count):
            mask = np.ones_like(mask)
        regions.append({"kind": "text", "rect": rect, "bounds": bounds, "mask": mask,
                        "bubble": position.get(b) if b is not None else None, "sfx": seg["sfx"]})
    for p in s["panels"]:
        bounds = clamp(p, W, H)
        rect = rect_of(bounds)
        regions.append({"kind": "panel", "rect": rect, "bounds": bounds,
                        "mask": np.ones((rect[3], rect[2]), dtype=bool), "bubble": None, "sfx": False})
    for r in regions:
        r["mask"] = "".join("1" if v else "0" for v in r["mask"].ravel())
    json.dump(regions, sys.stdout)


main()
