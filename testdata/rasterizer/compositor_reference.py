#!/usr/bin/python3
"""An independent transcription of the raster compositor's pixel rules in NumPy.

Usage: compositor_reference.py CASE.json OUT.rgba

CASE.json: {"width", "height", "background": [r, g, b, a], "clip": [x, y, w, h],
            "erase": path of a width x height premultiplied RGBA overlay or null,
            "layers": [{"image": path of straight RGBA, "image_width", "image_height",
                        "tiles": [[x, y, w, h, left, top, right, bottom], ...],
                        "transform": [a, b, c, d, e, f], "opacity", "erasable"}]}
Writes the premultiplied RGBA target.

Rules: a tile's texture is the source cut at (x - left, y - top), (left + w + right) x (top + h + bottom),
premultiplied as (c * a + 127) // 255. Each tile is one quad: the layer's affine moved to the tile's
(x, y), all six numbers rounded to 32-bit floats. A pixel is drawn when the inverse affine maps its centre
into [0, w) x [0, h). A linear part of exactly (1, 0, 0, 1) with whole e and f reads the texel at
floor(offset + s); otherwise the texture is sampled bilinearly at offset + s - 0.5, clamped at the edges.
The colour is scaled by clamp(opacity, 0, 1) * (1 - erase alpha / 255 if the layer is erasable) and blended
source-over, rounded once to the nearest integer.
"""

import json
import sys

import numpy as np


def tile_texture(image, t):
    x, y, w, h, left, top, right, bottom = t
    crop = image[y - top:y + h + bottom, x - left:x + w + right].astype(np.int64)
    out = crop.copy()
    a = crop[..., 3:4]
    out[..., :3] = (crop[..., :3] * a + 127) // 255
    return out.astype(np.float64)


def draw_quad(target, clip, affine, tile, tex, opacity, erase_alpha):
    a, b, c, d, e, f = [float(np.float32(v)) for v in affine]
    x, y, w, h, left, top = tile[:6]
    H, W = target.shape[:2]
    det = a * d - b * c
    if det == 0:
        return
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float64)
    cx = xs + 0.5 - e
    cy = ys + 0.5 - f
    sx = (d * cx - c * cy) / det
    sy = (-b * cx + a * cy) / det
    cxr, cyr, cw, ch = clip
    inside = (sx >= 0) & (sx < w) & (sy >= 0) & (sy < h)
    inside &= (xs >= cxr) & (xs < cxr + cw) & (ys >= cyr) & (ys < cyr + ch)
    th, tw = tex.shape[:2]
    ux = left + sx
    uy = top + sy
    exact = a == 1 and b == 0 and c == 0 and d == 1 and e == np.floor(e) and f == np.floor(f)
    if exact:
        tx = np.clip(np.floor(ux).astype(np.int64), 0, tw - 1)
        ty = np.clip(np.floor(uy).astype(np.int64), 0, th - 1)
        colour = tex[ty, tx]
    else:
        fx = ux - 0.5
        fy = uy - 0.5
        x0 = np.floor(fx)
        y0 = np.floor(fy)
        wx = (fx - x0)[..., None]
        wy = (fy - y0)[..., None]
        x0 = x0.astype(np.int64)
        y0 = y0.astype(np.int64)
        xa = np.clip(x0, 0, tw - 1)
        xb = np.clip(x0 + 1, 0, tw - 1)
        ya = np.clip(y0, 0, th - 1)
        yb = np.clip(y0 + 1, 0, th - 1)
        colour = ((1 - wx) * (1 - wy) * tex[ya, xa] + wx * (1 - wy) * tex[ya, xb] + (1 - wx) * wy * tex[yb, xa]
                  + wx * wy * tex[yb, xb])
    k = np.full((H, W, 1), opacity)
    if erase_alpha is not None:
        k = k * (1 - erase_alpha[..., None] / 255.0)
    src = colour * k
    blended = src + target * (1 - src[..., 3:4] / 255.0)
    blended = np.clip(np.floor(blended + 0.5), 0, 255)
    target[inside] = blended[inside]


def main(case_path, out_path):
    with open(case_path) as f:
        case = json.load(f)
    W, H = case["width"], case["height"]
    target = np.zeros((H, W, 4), dtype=np.float64)
    target[...] = case["background"]
    cx, cy, cw, ch = case["clip"]
    cx = min(cx, W)
    cy = min(cy, H)
    cw = min(cw, W - cx)
    ch = min(ch, H - cy)
    erase = None
    if case.get("erase"):
        erase = np.fromfile(case["erase"], dtype=np.uint8).reshape(H, W, 4)[..., 3].astype(np.float64)
    if cw > 0 and ch > 0:
        for layer in case["layers"]:
            iw, ih = layer["image_width"], layer["image_height"]
            image = np.fromfile(layer["image"], dtype=np.uint8).reshape(ih, iw, 4)
            opacity = min(max(layer["opacity"], 0.0), 1.0)
            if opacity <= 0:
                continue
            a, b, c, d, e, f = layer["transform"]
            for t in layer["tiles"]:
                x, y = t[0], t[1]
                moved = [a, b, c, d, a * x + c * y + e, b * x + d * y + f]
                draw_quad(target, (cx, cy, cw, ch), moved, t, tile_texture(image, t), opacity,
                          erase if (erase is not None and layer["erasable"]) else None)
    target.astype(np.uint8).tofile(out_path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
