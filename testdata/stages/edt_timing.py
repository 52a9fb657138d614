#!/usr/bin/python3
"""Times SciPy's exact Euclidean distance transform on a raw 8-bit mask, inside this process only (no
start-up or file reading counted): the distance of every pixel to the nearest set pixel, as our transform
computes it.

Usage: edt_timing.py MASK.raw WIDTH HEIGHT ITERATIONS
Prints the mean seconds per transform.
"""
import sys
import time

import numpy as np
from scipy import ndimage


def main():
    path, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    mask = np.fromfile(path, dtype=np.uint8).reshape(h, w)
    clear = mask == 0
    ndimage.distance_transform_edt(clear)  # warm-up
    t0 = time.perf_counter()
    for _ in range(n):
        ndimage.distance_transform_edt(clear)
    print((time.perf_counter() - t0) / n)


if __name__ == "__main__":
    main()
