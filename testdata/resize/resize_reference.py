#!/usr/bin/python3
"""Reference for the detector input resizer, written from its rules: triangle filter, 22-bit fixed-point
weights rounded half away from zero, horizontal pass first (rounded to bytes), then the vertical pass.

Usage: resize_reference.py MANIFEST
Each manifest line: IN_RAW IN_WIDTH IN_HEIGHT OUT_WIDTH OUT_HEIGHT OUT_RAW (raw RGB8, rows from the top).
"""
import math
import sys

import numpy as np

ONE = 4194304  # 2**22
I32_MIN, I32_MAX = -(2**31), 2**31 - 1


def trunc_i32(v):
    if math.isnan(v):
        return 0
    if v >= I32_MAX:
        return I32_MAX
    if v <= I32_MIN:
        return I32_MIN
    return int(v)  # toward zero


def weights(ratio, support, size, count):
    inv = 1.0 / support
    table = []
    for i in range(count):
        centre = (i + 0.5) * ratio
        left = trunc_i32(centre - support + 0.5)
        if left < 1:
            left = 0
        right = trunc_i32(centre + support + 0.5)
        if right > size:
            right = size
        n = right - left
        if n < 1:
            table.append((left, []))
            continue
        raw = []
        for k in range(n):
            t = abs((float(left + k) - centre + 0.5) * inv)
            raw.append(1.0 - t if t < 1.0 else 0.0)
        total = 0.0
        for r in raw:  # in order, no compensated sum
            total += r
        ws = []
        for r in raw:
            v = r / total * ONE if total != 0.0 else r * ONE
            v = v + 0.5 if v >= 0.0 else v - 0.5
            ws.append(trunc_i32(v))
        table.append((left, ws))
    return table


def filter_axis(img, axis, out_count):
    """img: int64 array (h, w, 3); filters along axis 1 (columns) or 0 (rows)."""
    size = img.shape[axis]
    ratio = size / out_count
    support = max(ratio, 1.0)
    table = weights(ratio, support, size, out_count)
    shape = list(img.shape)
    shape[axis] = out_count
    out = np.zeros(shape, dtype=np.int64)
    for i, (start, ws) in enumerate(table):
        if not ws:
            continue  # stays 0, 0, 0
        acc = np.full([s for a, s in enumerate(img.shape) if a != axis], 2**21, dtype=np.int64)
        for k, w in enumerate(ws):
            acc += w * np.take(img, start + k, axis=axis)
        # Python-sized integers would not show an overflow; the fixed-point sums must fit 32 bits.
        assert acc.max(initial=0) <= I32_MAX and acc.min(initial=0) >= I32_MIN
        val = np.clip(acc >> 22, 0, 255)
        if axis == 1:
            out[:, i, :] = val
        else:
            out[i, :, :] = val
    return out


def resize(img, width, height):
    h, w, _ = img.shape
    cur = img.astype(np.int64)
    if width != w:
        cur = filter_axis(cur, 1, width) if width > 0 else np.zeros((h, 0, 3), dtype=np.int64)
    if height != h:
        cur = filter_axis(cur, 0, height) if height > 0 else np.zeros((0, cur.shape[1], 3), dtype=np.int64)
    return cur.astype(np.uint8)


def main():
    for line in open(sys.argv[1]):
        parts = line.split()
        if not parts:
            continue
        src, w, h, ow, oh, dst = parts[0], int(parts[1]), int(parts[2]), int(parts[3]), int(parts[4]), parts[5]
        img = np.fromfile(src, dtype=np.uint8).reshape(h, w, 3)
        resize(img, ow, oh).tofile(dst)


if __name__ == "__main__":
    main()
