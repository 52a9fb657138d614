#!/usr/bin/python3
"""Scales premultiplied RGBA down, independently of the rasterizer.

Usage: downsample_reference.py IN W H w h FILTER OUT
FILTER: nearest, bilinear, catmullrom, lanczos3 (Pillow's resize of an "RGBa" image, which filters the
premultiplied channels as they are, rounding and clipping to 8 bits between its horizontal and vertical
passes) or np-catmullrom, np-lanczos3, gaussian (NumPy: separable, the kernel widened by the reduction,
centres aligned, weights normalised, one rounding at the end; Catmull-Rom with a = -0.5 cut at two,
Lanczos with three lobes, Gaussian of sigma 0.5 cut at three).
"""
import sys

import numpy as np
from PIL import Image


def kernel(name, x):
    x = np.abs(x)
    if name == "gaussian":
        return np.where(x < 3, np.exp(-2.0 * x * x), 0.0)
    if name == "np-lanczos3":
        return np.where(x < 3, np.sinc(x) * np.sinc(x / 3), 0.0)
    a = -0.5
    return np.where(x < 1, ((a + 2) * x - (a + 3)) * x * x + 1,
                    np.where(x < 2, ((a * x - 5 * a) * x + 8 * a) * x - 4 * a, 0.0))


SUPPORT = {"gaussian": 3.0, "np-lanczos3": 3.0, "np-catmullrom": 2.0}


def weights(name, n_in, n_out):
    scale = n_in / n_out
    fscale = max(scale, 1.0)
    support = SUPPORT[name] * fscale
    m = np.zeros((n_out, n_in))
    for i in range(n_out):
        center = (i + 0.5) * scale
        lo = max(int(np.floor(center - support + 0.5)), 0)
        hi = min(int(np.floor(center + support + 0.5)), n_in)
        j = np.arange(lo, hi)
        w = kernel(name, (j - center + 0.5) / fscale)
        m[i, lo:hi] = w / w.sum()
    return m


def main(src, W, H, w, h, name, out):
    W, H, w, h = int(W), int(H), int(w), int(h)
    data = np.fromfile(src, dtype=np.uint8).reshape(H, W, 4)
    if name in SUPPORT:
        mx = weights(name, W, w)
        my = weights(name, H, h)
        f = data.astype(np.float64)
        rows = np.einsum("ox,yxc->yoc", mx, f)
        cols = np.einsum("oy,yxc->oxc", my, rows)
        result = np.clip(np.floor(cols + 0.5), 0, 255).astype(np.uint8)
    else:
        filters = {"nearest": Image.NEAREST, "bilinear": Image.BILINEAR, "catmullrom": Image.BICUBIC,
                   "lanczos3": Image.LANCZOS}
        image = Image.frombytes("RGBa", (W, H), data.tobytes())
        result = np.frombuffer(image.resize((w, h), filters[name]).tobytes(), dtype=np.uint8)
    result.tofile(out)


if __name__ == "__main__":
    main(*sys.argv[1:])
