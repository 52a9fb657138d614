#!/usr/bin/python3
"""Times the text mask of detected regions done with NumPy and SciPy, inside this process only (no start-up
or file reading counted): the same work as ours, from the rules of region_mask_reference.py (grouping, then
per group a box grown by 3 s in which the members' masks are pasted, dilated, dilated again and eroded by
s with SciPy's exact Euclidean distance transform), with the masks pasted by NumPy instead of pixel by
pixel. One thread: SciPy's transform runs on one.

Usage: region_mask_timing.py REGIONS.bin WIDTH HEIGHT STROKE ITERATIONS [OUT.raw]
REGIONS.bin: per region five little-endian uint32 (x, y, width, height, kind: 1 for the kind drawn, 0 for
another) and width × height mask bytes. Prints the mean seconds per mask; OUT.raw receives the mask.
"""
import os
import struct
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from region_mask_reference import grow, groups_of, limited, near  # noqa: E402


def read_regions(path):
    data = open(path, "rb").read()
    regions, at = [], 0
    while at < len(data):
        x, y, w, h, kind = struct.unpack_from("<5I", data, at)
        at += 20
        mask = np.frombuffer(data, dtype=np.uint8, count=w * h, offset=at).reshape(h, w) != 0
        at += w * h
        regions.append((x, y, w, h, kind, mask))
    return regions


def render(regions, w, h, s):
    out = np.zeros((h, w), dtype=bool)
    usable = [r for r in regions if r[4] == 1 and r[2] > 0 and r[3] > 0]
    rects = [limited(r[:4], w, h) for r in usable]
    for members in groups_of(rects, s, w, h):
        box = [min(rects[i][0] for i in members), min(rects[i][1] for i in members),
               max(rects[i][2] for i in members), max(rects[i][3] for i in members)]
        box = grow(box, 3 * s, w, h)
        if box[0] >= box[2] or box[1] >= box[3]:
            continue
        work = np.zeros((box[3] - box[1], box[2] - box[0]), dtype=bool)
        for i in members:
            x, y, rw, rh, _, m = usable[i]
            r = rects[i]
            if r[0] >= r[2] or r[1] >= r[3]:
                continue
            part = m[r[1] - y:r[3] - y, r[0] - x:r[2] - x]
            work[r[1] - box[1]:r[3] - box[1], r[0] - box[0]:r[2] - box[0]] |= part
        work = near(work, s, True)
        work = near(work, s, True)
        work = work & ~near(work, s, False)
        out[box[1]:box[3], box[0]:box[2]] |= work
    return out


def main():
    path, w, h, s, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    regions = read_regions(path)
    out = render(regions, w, h, s)  # warm-up
    t0 = time.perf_counter()
    for _ in range(n):
        render(regions, w, h, s)
    print((time.perf_counter() - t0) / n)
    if len(sys.argv) > 6:
        with open(sys.argv[6], "wb") as f:
            f.write((out.astype(np.uint8) * 255).tobytes())


if __name__ == "__main__":
    main()
