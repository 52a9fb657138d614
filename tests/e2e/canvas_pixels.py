"""Compares a canvas screenshot with a reference made here from the exported page, independently of the
canvas code: the page (RGBA, straight alpha) over the background colour, shown under the camera
(zoom, x, y in device pixels). At zoom 1 with whole offsets the reference is the page itself; otherwise
each device pixel's centre is mapped back onto the page and sampled bilinearly (texel centres at
half-integers, clamped at the page's edge), outside the page the background shows.

`lettering` is the page exported without its text layers: where the two exports differ are the vector
layers' pixels (grown by one pixel), and "edge" pixels are those of them whose 3x3 neighbourhood in the
exported page or in the screenshot is not of one colour.

Prints JSON: the largest difference and the count of differing pixels off the lettering, the same on it,
the lettering's pixels off its edges that differ by more than 2, and the edge pixels' count, how many
differ by more than 2 and their mean difference.
"""
import json
import sys

import numpy as np
from PIL import Image


def rgba(path):
    return np.asarray(Image.open(path).convert("RGBA"), dtype=np.float64)


def over(page, rgb):
    a = page[..., 3:4] / 255.0
    return page[..., :3] * a + np.asarray(rgb, dtype=np.float64) * (1 - a)


def grow(mask, n):
    """The mask grown by n pixels, diagonals included."""
    out = mask.copy()
    for _ in range(n):
        g = out.copy()
        g[1:, :] |= out[:-1, :]
        g[:-1, :] |= out[1:, :]
        out = g.copy()
        g[:, 1:] |= out[:, :-1]
        g[:, :-1] |= out[:, 1:]
        out = g
    return out


def bilinear(src, width, height, zoom, x, y, rgb):
    h, w = src.shape[:2]
    cols = (np.arange(width) + 0.5 - x) / zoom
    rows = (np.arange(height) + 0.5 - y) / zoom
    inside_c = (cols >= 0) & (cols < w)
    inside_r = (rows >= 0) & (rows < h)
    u = np.clip(cols - 0.5, 0, w - 1)
    v = np.clip(rows - 0.5, 0, h - 1)
    u0 = np.floor(u).astype(int)
    v0 = np.floor(v).astype(int)
    u1 = np.minimum(u0 + 1, w - 1)
    v1 = np.minimum(v0 + 1, h - 1)
    fu = (u - u0)[None, :, None]
    fv = (v - v0)[:, None, None]
    top = src[v0][:, u0] * (1 - fu) + src[v0][:, u1] * fu
    bottom = src[v1][:, u0] * (1 - fu) + src[v1][:, u1] * fu
    out = top * (1 - fv) + bottom * fv
    out[~(inside_r[:, None] & inside_c[None, :])] = rgb
    return out


def uneven(image):
    """Pixels whose 3x3 neighbourhood is not all one colour."""
    out = np.zeros(image.shape[:2], dtype=bool)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            shifted = np.roll(np.roll(image, dy, axis=0), dx, axis=1)
            out |= np.any(shifted != image, axis=2)
    return out


def lettering_mask(page, bare):
    return np.any(page != bare, axis=2)


def main():
    args = json.loads(sys.argv[1])
    shot = rgba(args["screenshot"])[..., :3]
    height, width = shot.shape[:2]
    rgb = args["background"]
    page = rgba(args["page"])
    bare = rgba(args["lettering"])
    zoom, x, y = args["zoom"], args["x"], args["y"]
    flat = over(page, rgb)
    letters = lettering_mask(page, bare)
    edge_source = uneven(flat)
    letters = grow(letters, 1)
    if zoom == 1 and float(x).is_integer() and float(y).is_integer():
        ref = np.empty((height, width, 3))
        ref[:] = rgb
        x, y = int(x), int(y)
        ph, pw = flat.shape[:2]
        sx0, sy0 = max(0, -x), max(0, -y)
        dx0, dy0 = max(0, x), max(0, y)
        cw = min(pw - sx0, width - dx0)
        chh = min(ph - sy0, height - dy0)
        on = np.zeros((height, width), dtype=bool)
        edge = np.zeros((height, width), dtype=bool)
        if cw > 0 and chh > 0:
            ref[dy0:dy0 + chh, dx0:dx0 + cw] = flat[sy0:sy0 + chh, sx0:sx0 + cw]
            on[dy0:dy0 + chh, dx0:dx0 + cw] = letters[sy0:sy0 + chh, sx0:sx0 + cw]
            edge[dy0:dy0 + chh, dx0:dx0 + cw] = edge_source[sy0:sy0 + chh, sx0:sx0 + cw]
        # An edge in either image: a nearly level edge may leave the reference's pixel whole and not
        # the screenshot's.
        edge |= uneven(shot)
        ref = np.round(ref)
    else:
        ref = np.round(bilinear(flat, width, height, zoom, x, y, rgb))
        # The lettering is drawn at the device scale, not resampled: its pixels (grown by the filter's
        # reach and the scale) are left out of the bilinear comparison.
        src = grow(letters, 2).astype(np.float64)[..., None]
        on = bilinear(np.repeat(src, 3, axis=2), width, height, zoom, x, y, [0, 0, 0])[..., 0] > 0
        edge = np.zeros_like(on)
    diff = np.abs(shot - ref).max(axis=2)
    off = ~on
    edges = on & edge
    out = {
        "width": width,
        "height": height,
        "off_lettering_max": int(diff[off].max(initial=0)),
        "off_lettering_differ": int((diff[off] > 0).sum()),
        "off_lettering_over2": int((diff[off] > 2).sum()),
        "lettering_pixels": int(on.sum()),
        "lettering_max": int(diff[on].max(initial=0)),
        "lettering_differ": int((diff[on] > 0).sum()),
        "lettering_inner_over2": int(((diff > 2) & on & ~edge).sum()),
        "edge_pixels": int(edges.sum()),
        "edge_over2": int((diff[edges] > 2).sum()),
        "edge_mean": round(float(diff[edges].mean()) if edges.any() else 0.0, 3),
    }
    print(json.dumps(out))


main()
