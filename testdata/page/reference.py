#!/usr/bin/python3
"""Independent references for the page kernels, on raw sample files.

  reference.py label   IN OUT W H CONN           uint8 mask -> uint32 labels (scipy.ndimage.label)
  reference.py erode   IN OUT W H R              uint8, outside counts as set
  reference.py dilate  IN OUT W H R              uint8, outside counts as clear
  reference.py blur8   IN OUT W H SIGMA          uint8 -> uint8, edge pixels repeated, truncate 4
  reference.py blurf   IN OUT W H SIGMA          float32 -> float32
  reference.py resize  IN OUT W H C NW NH FILTER uint8 -> uint8 (catrom, lanczos3, triangle)
  reference.py batch   FILE                      the commands above, one per line, in one process
"""
import sys
import numpy as np
import scipy.ndimage as ndi


def kernel(name, x):
    x = np.abs(x)
    if name == "catrom":
        a = -0.5
        return np.where(x < 1, (a + 2) * x**3 - (a + 3) * x**2 + 1,
                        np.where(x < 2, a * x**3 - 5 * a * x**2 + 8 * a * x - 4 * a, 0.0))
    if name == "lanczos3":
        return np.where(x < 3, np.sinc(x) * np.sinc(x / 3), 0.0)
    if name == "triangle":
        return np.maximum(1 - x, 0.0)
    raise SystemExit("unknown filter " + name)


SUPPORT = {"catrom": 2.0, "lanczos3": 3.0, "triangle": 1.0}


def weight_matrix(n_in, n_out, name):
    """Dense n_out x n_in matrix: output sample i = sum_k M[i, k] * input k (pixel centres aligned,
    kernel widened by the reduction factor, rows normalised)."""
    scale = n_in / n_out
    fs = max(scale, 1.0)
    support = SUPPORT[name] * fs
    m = np.zeros((n_out, n_in))
    for i in range(n_out):
        c = (i + 0.5) * scale
        lo = max(int(np.floor(c - support + 0.5)), 0)
        hi = min(int(np.floor(c + support + 0.5)), n_in)
        k = np.arange(lo, hi)
        w = kernel(name, (k - c + 0.5) / fs)
        m[i, lo:hi] = w / w.sum()
    return m


def run(argv):
    op, src, dst = argv[1], argv[2], argv[3]
    w, h = int(argv[4]), int(argv[5])
    if op == "label":
        a = np.fromfile(src, np.uint8).reshape(h, w)
        st = ndi.generate_binary_structure(2, 1 if argv[6] == "4" else 2)
        lab, _ = ndi.label(a != 0, structure=st)
        lab.astype(np.uint32).tofile(dst)
    elif op in ("erode", "dilate"):
        a = np.fromfile(src, np.uint8).reshape(h, w)
        r = int(argv[6])
        size = (2 * r + 1, 2 * r + 1)
        if op == "erode":
            out = ndi.grey_erosion(a, size=size, mode="constant", cval=255)
        else:
            out = ndi.grey_dilation(a, size=size, mode="constant", cval=0)
        out.astype(np.uint8).tofile(dst)
    elif op == "blur8":
        a = np.fromfile(src, np.uint8).reshape(h, w).astype(np.float64)
        out = ndi.gaussian_filter(a, float(argv[6]), mode="nearest", truncate=4.0)
        np.clip(np.floor(out + 0.5), 0, 255).astype(np.uint8).tofile(dst)
    elif op == "blurf":
        a = np.fromfile(src, np.float32).reshape(h, w).astype(np.float64)
        out = ndi.gaussian_filter(a, float(argv[6]), mode="nearest", truncate=4.0)
        out.astype(np.float32).tofile(dst)
    elif op == "resize":
        c, nw, nh, name = int(argv[6]), int(argv[7]), int(argv[8]), argv[9]
        a = np.fromfile(src, np.uint8).reshape(h, w, c).astype(np.float64)
        mx = weight_matrix(w, nw, name)
        my = weight_matrix(h, nh, name)
        out = np.einsum("yk,kxc->yxc", my, np.einsum("xk,ykc->yxc", mx, a))
        np.clip(np.floor(out + 0.5), 0, 255).astype(np.uint8).tofile(dst)
    else:
        raise SystemExit("unknown op " + op)


if sys.argv[1] == "batch":
    # One command per line of the file named next, each in the form above without the script name.
    with open(sys.argv[2]) as f:
        for line in f:
            if line.strip():
                run(["reference.py"] + line.split())
else:
    run(sys.argv)
