#!/usr/bin/python3
"""Independent reference of the tone match of a text-free patch: blurred red channels in a ring around the
block, inter-decile spread and median, then an affine map of the text-free pixels around the block.

usage: tone_reference.py A.raw B.raw W H OUT x0 y0 x1 y1 [x0 y0 x1 y1 ...]
(RGB u8 rasters; OUT<i> = A with the area of block i mapped)
"""
import sys

import numpy as np
from scipy import ndimage


def main():
    a_path, b_path, w, h, out = sys.argv[1:6]
    w, h = int(w), int(h)
    a = np.fromfile(a_path, dtype=np.uint8).reshape(h, w, 3)
    b = np.fromfile(b_path, dtype=np.uint8).reshape(h, w, 3)
    rects = [int(v) for v in sys.argv[6:]]
    for i in range(0, len(rects), 4):
        tone(a, b, w, h, *rects[i:i + 4]).tofile(f"{out}{i // 4}")


def tone(a, b, w, h, x0, y0, x1, y1):
    m = max(int(0.1 * max(x1 - x0, y1 - y0)), 24)
    ox0, oy0, ox1, oy1 = max(x0 - m, 0), max(y0 - m, 0), min(x1 + m, w), min(y1 + m, h)
    vx0, vy0, vx1, vy1 = max(ox0 - 18, 0), max(oy0 - 18, 0), min(ox1 + 18, w), min(oy1 + 18, h)

    def blurred(r):
        win = r[vy0:vy1, vx0:vx1, 0].astype(np.float64)
        return ndimage.gaussian_filter(win, 6.0, mode="nearest", truncate=4.0)

    ba, bb = blurred(a), blurred(b)
    ring = np.ones((oy1 - oy0, ox1 - ox0), dtype=bool)
    ring[y0 - oy0:y1 - oy0, x0 - ox0:x1 - ox0] = False
    sa = ba[oy0 - vy0:oy1 - vy0, ox0 - vx0:ox1 - vx0][ring]
    sb = bb[oy0 - vy0:oy1 - vy0, ox0 - vx0:ox1 - vx0][ring]
    out = a.copy()
    if sa.size:
        q = lambda v, p: np.quantile(v, p, method="linear")
        gain = np.clip((q(sb, 0.9) - q(sb, 0.1)) / max(q(sa, 0.9) - q(sa, 0.1), 8.0), 0.3, 1.5)
        offset = q(sb, 0.5) - gain * q(sa, 0.5)
        dx0, dy0, dx1, dy1 = max(x0 - 15, 0), max(y0 - 15, 0), min(x1 + 15, w), min(y1 + 15, h)
        area = a[dy0:dy1, dx0:dx1].astype(np.float64)
        out[dy0:dy1, dx0:dx1] = np.trunc(np.clip(area * gain + offset, 0, 255)).astype(np.uint8)
    return out


if __name__ == "__main__":
    main()
