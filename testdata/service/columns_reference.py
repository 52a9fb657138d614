#!/usr/bin/python3
"""Reference of the analysis of removed lettering, written from its rules with NumPy and SciPy.

stdin: JSON {"w", "h", "page": hex RGB bytes, "free": hex RGB bytes, "block": [x0, y0, x1, y1]}
stdout: JSON {"box", "t1", "mask": [origin x, origin y, width, height, hex bytes] or null, "columns",
              "vertical", "rects", "t2", "ink", "fill", "stroke", "stroke_colour"}
"""
import json
import math
import sys

import numpy as np
from scipy import ndimage

PAD = 8


def grey(rgb):
    v = 0.299 * rgb[..., 0].astype(np.float64) + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]
    return np.clip(np.floor(v + 0.5), 0, 255).astype(np.uint8)


def threshold(diffs):
    if diffs.size == 0:
        return 60.0
    return float(min(0.5 * np.float32(np.percentile(diffs.astype(np.float64), 99)), 60.0))


def runs_of(profile):
    if len(profile) == 0:
        return []
    t = 0.35 * float(np.float32(np.percentile(np.asarray(profile, dtype=np.float64), 90)))
    runs = []
    i = 0
    while i < len(profile):
        if not profile[i] > t:
            i += 1
            continue
        e = i
        while e < len(profile) and profile[e] > t:
            e += 1
        if runs and i - runs[-1][1] < 6:
            runs[-1][1] = e
        else:
            runs.append([i, e])
        i = e
    return runs


def index(v):
    if math.isnan(v) or v < 0:
        return 0
    return min(int(v), 0xFFFFFFFF)


def analyse(w, h, page, free, b):
    x0, y0 = min(index(b[0]), w), min(index(b[1]), h)
    x1, y1 = min(index(b[2]), w), min(index(b[3]), h)
    out = {"box": [x0, y0, x1, y1], "t1": 60.0, "mask": None, "columns": [], "vertical": False}
    gp, gf = grey(page), grey(free)
    mask = None
    if x0 < x1 and y0 < y1:
        px0, py0 = max(x0 - PAD, 0), max(y0 - PAD, 0)
        px1, py1 = min(w, x1 + PAD), min(h, y1 + PAD)
        A = ndimage.gaussian_filter(gp[py0:py1, px0:px1].astype(np.float64), 2.0, mode="nearest", truncate=4.0)
        B = ndimage.gaussian_filter(gf[py0:py1, px0:px1].astype(np.float64), 2.0, mode="nearest", truncate=4.0)
        d = np.abs(A - B)
        t1 = threshold(d[y0 - py0:y1 - py0, x0 - px0:x1 - px0].ravel())
        out["t1"] = t1
        raw = np.where(d > t1, 255, 0).astype(np.uint8)
        mask = ndimage.grey_closing(raw, size=(5, 5), mode="nearest")
        out["mask"] = [px0, py0, px1 - px0, py1 - py0, mask.tobytes().hex()]

        def at(x, y):
            return mask[y - py0, x - px0] != 0

        inner = mask[y0 - py0:y1 - py0, x0 - px0:x1 - px0] != 0
        profile = inner.sum(axis=0).astype(np.float32).tolist()
        runs = runs_of(profile)
        widest = max((e - s for s, e in runs), default=0)
        columns = []
        for s, e in runs:
            if float(e - s) < 0.45 * widest:
                continue
            rows = [y for y in range(y0, y1) if inner[y - y0, s:e].any()]
            if not rows:
                continue
            columns.append([float(x0 + s), float(rows[0]), float(x0 + e), float(rows[-1] + 1)])
        columns.sort(key=lambda c: -c[2])
        out["columns"] = columns
        if columns:
            wide = columns[0]
            for c in columns:
                if c[2] - c[0] >= wide[2] - wide[0]:
                    wide = c
            cw, ch = wide[2] - wide[0], wide[3] - wide[1]
            row_runs = runs_of(inner.sum(axis=1).astype(np.float32).tolist())
            if not row_runs:
                vertical = True
            else:
                tall = row_runs[0]
                for r in row_runs:
                    if r[1] - r[0] >= tall[1] - tall[0]:
                        tall = r
                cols = [x for x in range(x0, x1) if inner[tall[0]:tall[1], x - x0].any()]
                band = (cols[-1] - cols[0] + 1) / (tall[1] - tall[0]) if cols else 0.0
                vertical = bool(np.float32(ch) / np.float32(max(cw, 1.0)) >= np.float32(band))
            out["vertical"] = vertical
    rects = out["columns"] if out["vertical"] else [b]
    out["rects"] = rects

    diffs = np.abs(gp[y0:y1, x0:x1].astype(np.float64) - gf[y0:y1, x0:x1]).ravel() if x0 < x1 and y0 < y1 else np.array([])
    t2 = threshold(diffs)
    out["t2"] = t2
    out.update({"ink": 0, "fill": [0, 0, 0, 255], "stroke": False, "stroke_colour": [0, 0, 0, 255]})
    ux0 = index(min((r[0] for r in rects if not math.isnan(r[0])), default=math.inf))
    uy0 = index(min((r[1] for r in rects if not math.isnan(r[1])), default=math.inf))
    ux1 = min(w, math.ceil(max([0.0] + [r[2] for r in rects])))
    uy1 = min(h, math.ceil(max([0.0] + [r[3] for r in rects])))
    if ux1 <= ux0 or uy1 <= uy0:
        return out
    ink = np.zeros((uy1 - uy0, ux1 - ux0), bool)
    for y in range(uy0, uy1):
        for x in range(ux0, ux1):
            g = int(gp[y, x])
            if not (g < 60 or g > 200):
                continue
            if not abs(g - int(gf[y, x])) > t2:
                continue
            if any(math.floor(r[0]) <= x < math.floor(r[2]) and math.floor(r[1]) <= y < math.floor(r[3]) for r in rects):
                ink[y - uy0, x - ux0] = True
    n = int(ink.sum())
    out["ink"] = n
    if n >= 50:
        light = edges = edge_light = 0
        hh, ww = ink.shape
        for my in range(hh):
            for mx in range(ww):
                if not ink[my, mx]:
                    continue
                is_light = gp[uy0 + my, ux0 + mx] >= 128
                window = ink[max(my - 1, 0):my + 2, max(mx - 1, 0):mx + 2]
                edge = not window.all()
                light += is_light
                edges += edge
                edge_light += edge and is_light
        L = light / n
        E = edge_light / edges if edges else 0.0
        if 1 - L > 0.2 and E > 0.7:
            out.update({"fill": [0, 0, 0, 255], "stroke": True, "stroke_colour": [255, 255, 255, 255]})
        elif L > 0.2 and E < 0.3:
            out.update({"fill": [255, 255, 255, 255], "stroke": True, "stroke_colour": [0, 0, 0, 255]})
        else:
            out["fill"] = [255, 255, 255, 255] if L > 0.5 else [0, 0, 0, 255]
    return out


def main():
    import os
    import time
    spec = json.load(sys.stdin)
    w, h = spec["w"], spec["h"]
    page = np.frombuffer(bytes.fromhex(spec["page"]), np.uint8).reshape(h, w, 3)
    free = np.frombuffer(bytes.fromhex(spec["free"]), np.uint8).reshape(h, w, 3)
    b = [float(v) for v in spec["block"]]
    runs = int(os.environ.get("LURAFE_REFERENCE_TIMING") or 0)
    if runs > 0:
        # For the benchmark: the best compute time of that many runs, in seconds (the input already read,
        # as the in-process side has it).
        best = math.inf
        for _ in range(runs):
            started = time.perf_counter()
            analyse(w, h, page, free, b)
            best = min(best, time.perf_counter() - started)
        sys.stdout.write(f"{best}\n")
        return
    print(json.dumps(analyse(w, h, page, free, b)))


main()
