#!/usr/bin/python3
"""What the service is shown of a page, pixel by pixel as the rules say it, for the masks' tests.

stdin: {"width", "height", "blocked", "open": [[left, top, right, bottom], ...], "masks": [...]} (NaN and
Infinity allowed). stdout: one character per pixel, row by row: "1" painted white, "0" kept.
"""
import json
import math
import sys

import numpy as np

LIMIT = 4294967295


def edge(v):
    """floor/ceil result raised to 0 when negative or NaN, limited to the 32-bit range."""
    if math.isnan(v) or v < 0:
        return 0
    return min(int(v) if math.isfinite(v) else LIMIT, LIMIT)


def main():
    import os
    import time
    spec = json.load(sys.stdin)
    started = time.perf_counter()
    w, h = spec["width"], spec["height"]
    white = np.zeros((h, w), dtype=bool)
    xs = np.arange(w, dtype=np.float64)[None, :]
    ys = np.arange(h, dtype=np.float64)[:, None]
    if spec["blocked"]:
        keep = np.zeros((h, w), dtype=bool)
        with np.errstate(invalid="ignore"):
            for left, top, right, bottom in spec["open"]:
                keep |= (left <= xs) & (xs < right) & (top <= ys) & (ys < bottom)
        white |= ~keep
    for left, top, right, bottom in spec["masks"]:
        x0 = edge(math.floor(left)) if math.isfinite(left) else edge(left)
        y0 = edge(math.floor(top)) if math.isfinite(top) else edge(top)
        x1 = min(edge(math.ceil(right)) if math.isfinite(right) else edge(right), w)
        y1 = min(edge(math.ceil(bottom)) if math.isfinite(bottom) else edge(bottom), h)
        if x0 < x1:
            white[y0:y1, x0:x1] = True
    if os.environ.get("LURAFE_REFERENCE_TIMING"):
        # For the benchmark: the compute time alone, in seconds.
        sys.stdout.write(f"{time.perf_counter() - started}\n")
        return
    sys.stdout.write("".join("1" if v else "0" for v in white.ravel()))


main()
