#!/usr/bin/python3
"""Reference for the text mask of detected regions, written from its rules with SciPy's exact Euclidean
distance transform: regions of the kind with a usable mask, all-pairs grouping of their rects (limited to
the raster, grown by 2 s) with a union-find, then per group a box grown by 3 s in which the members' masks
are pasted, dilated, dilated again and eroded by the radius s (distances rounded up), and the groups'
results pasted together.

Usage: region_mask_reference.py CASES.json OUT_DIR
CASES.json: a list of {"width", "height", "stroke", "kind", "regions": [{"kind", "rect": [x, y, w, h],
"mask": [bytes...]}]}; OUT_DIR/<i>.raw receives case i's width × height grey bytes.
"""
import json
import math
import sys

import numpy as np
from scipy import ndimage

U32_MAX = 2**32 - 1


def near(mask, radius, to_set):
    """True where, rounded up, the distance to the nearest set (or clear) pixel is at most radius."""
    features = mask if to_set else ~mask
    if not features.any():
        return np.zeros(mask.shape, dtype=bool)
    # distance_transform_edt measures the distance of each non-zero input to the nearest zero one.
    d = ndimage.distance_transform_edt(~features)
    return np.ceil(d) <= radius


def limited(rect, w, h):
    x, y, rw, rh = rect
    x1 = min(x + rw, U32_MAX)
    y1 = min(y + rh, U32_MAX)
    return [min(x, w), min(y, h), min(x1, w), min(y1, h)]


def grow(b, by, w, h):
    return [max(b[0] - by, 0), max(b[1] - by, 0), min(b[2] + by, w), min(b[3] + by, h)]


def groups_of(rects, s, w, h):
    """The regions (clipped rects) in groups: those whose rects grown by 2 strokes touch, transitively;
    each group's members in order, the groups in the order of their first member's root."""
    n = len(rects)
    parent = list(range(n))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    grown = [grow(b, 2 * s, w, h) for b in rects]
    for i in range(n):
        for j in range(i + 1, n):
            a, b = grown[i], grown[j]
            if not (a[2] < b[0] or b[2] < a[0]) and not (a[3] < b[1] or b[3] < a[1]):
                ri, rj = find(i), find(j)
                if ri != rj:
                    parent[rj] = ri
    groups = {}
    for i in range(n):
        groups.setdefault(find(i), []).append(i)
    return [groups[root] for root in sorted(groups)]


def render(case):
    w, h, s, kind = case["width"], case["height"], case["stroke"], case["kind"]
    out = np.zeros((h, w), dtype=bool)
    regions = []
    for r in case["regions"]:
        x, y, rw, rh = r["rect"]
        if r["kind"] != kind or rw == 0 or rh == 0 or rw * rh > U32_MAX or rw * rh != len(r["mask"]):
            continue
        regions.append(r)
    for members in groups_of([limited(r["rect"], w, h) for r in regions], s, w, h):
        rects = [limited(regions[i]["rect"], w, h) for i in members]
        box = [min(r[0] for r in rects), min(r[1] for r in rects), max(r[2] for r in rects), max(r[3] for r in rects)]
        box = grow(box, 3 * s, w, h)
        if box[0] >= box[2] or box[1] >= box[3]:
            continue
        bw, bh = box[2] - box[0], box[3] - box[1]
        work = np.zeros((bh, bw), dtype=bool)
        for i in members:
            x, y, rw, rh = regions[i]["rect"]
            m = np.array(regions[i]["mask"], dtype=np.uint8).reshape(rh, rw) != 0
            for r in range(rh):
                for c in range(rw):
                    px, py = x + c - box[0], y + r - box[1]
                    if m[r, c] and 0 <= px < bw and 0 <= py < bh:
                        work[py, px] = True
        work = near(work, s, True)
        work = near(work, s, True)
        work = work & ~near(work, s, False)
        out[box[1]:box[3], box[0]:box[2]] |= work
    return (out.astype(np.uint8) * 255).tobytes()


def main():
    cases = json.load(open(sys.argv[1]))
    for i, case in enumerate(cases):
        with open(f"{sys.argv[2]}/{i}.raw", "wb") as f:
            f.write(render(case))


if __name__ == "__main__":
    main()
