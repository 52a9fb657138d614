#!/usr/bin/python3
# Reference row scores: for each row, the per-channel medians of every 8th pixel, then the share of
# all pixels within 16 of them in each of the first three channels. Prints one score per line.
import sys
import numpy as np

path, width, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = np.fromfile(path, dtype=np.uint8)
rows = data.size // (width * channels)
img = data[: rows * width * channels].reshape(rows, width, channels)[:, :, :3].astype(np.float64)
for row in img:
    med = np.median(row[::8], axis=0)
    near = np.all(np.abs(row - med) <= 16, axis=1).sum()
    print(repr(float(near) / float(width)))
