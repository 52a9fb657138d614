#!/usr/bin/python3
"""The page's regions from a layout, as the rules give them, for the segment_regions tests.

stdin: {"width", "height", "gray": [row-major bytes], "bubbles": [[x, y], ...] lists, "fills": the filled
outline of each bubble and glyph on a (width + 1) x (height + 1) canvas as row-major 0/1 lists (the polygon
fill itself is the page library's and is taken as given), "segments": [{"rect", "bubble", "sfx"}],
"glyphs": [[x, y], ...] lists, "glyph_fills", "panels": [[x0, y0, x1, y1]]}.
A large page may give "gray" as hex bytes and a fill as the part of the canvas that holds it,
{"at": [x, y], "w", "h", "hex": 0/1 bytes in hex}, zeros beyond it.
stdout: [{"kind", "rect": [x, y, w, h], "bounds", "mask": "0/1 per pixel", "bubble", "sfx"}].
With LURAFE_REFERENCE_TIMING=N: the best compute time of N runs in seconds instead (the input read).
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


def crop(fill, rect):
    """The rect's part of a canvas (a fill: its origin and the part it holds), zeros beyond it."""
    fx, fy, part = fill
    x, y, w, h = rect
    out = np.zeros((h, w), dtype=bool)
    x0, y0 = max(x, fx), max(y, fy)
    x1, y1 = min(x + w, fx + part.shape[1]), min(y + h, fy + part.shape[0])
    if x0 < x1 and y0 < y1:
        out[y0 - y:y1 - y, x0 - x:x1 - x] = part[y0 - fy:y1 - fy, x0 - fx:x1 - fx]
    return out


def read_gray(s):
    W, H = s["width"], s["height"]
    if isinstance(s["gray"], str):
        return np.frombuffer(bytes.fromhex(s["gray"]), np.uint8).reshape(H, W)
    return np.array(s["gray"], dtype=np.uint8).reshape(H, W)


def read_fill(f, W, H):
    if isinstance(f, dict):
        part = np.frombuffer(bytes.fromhex(f["hex"]), np.uint8).reshape(f["h"], f["w"]) != 0
        return f["at"][0], f["at"][1], part
    return 0, 0, np.array(f, dtype=bool).reshape(H + 1, W + 1)


def regions_of(s, gray, fills, glyph_fills):
    W, H = s["width"], s["height"]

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
    return regions


def main():
    import os
    import time
    s = json.load(sys.stdin)
    W, H = s["width"], s["height"]
    gray = read_gray(s)
    fills = [read_fill(f, W, H) for f in s["fills"]]
    glyph_fills = [read_fill(f, W, H) for f in s["glyph_fills"]]
    runs = int(os.environ.get("LURAFE_REFERENCE_TIMING") or 0)
    if runs > 0:
        best = math.inf
        for _ in range(runs):
            started = time.perf_counter()
            regions_of(s, gray, fills, glyph_fills)
            best = min(best, time.perf_counter() - started)
        sys.stdout.write(f"{best}\n")
        return
    regions = regions_of(s, gray, fills, glyph_fills)
    for r in regions:
        r["mask"] = "".join("1" if v else "0" for v in r["mask"].ravel())
    json.dump(regions, sys.stdout)


main()
