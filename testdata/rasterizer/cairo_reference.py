#!/usr/bin/python3
"""Draws vector layers with pycairo and fontTools, independently of the rasterizer, for comparison.

Usage: cairo_reference.py CASE.json OUT.rgba

CASE.json: {"width", "height", "normalization": [a, b, c, d, e, f], "factor",
            "layers": [{"placement": [6], "opacity", "local_bounds": [x, y, w, h], "items": [...]}]}
items: {"path": {"fill": 0|1, "transform": [6], "color": [r, g, b, a], "elements": [[kind, coords...]]}}
       {"run": {"font": path, "index", "size", "coords": [2.14 ints], "transform": [6],
                "glyph_transform": [6] or null, "embolden": [x, y], "color": [4], "glyphs": [[id, x, y]]}}
Each layer is drawn under normalization x factor x placement; a layer whose opacity is below 1 is drawn
in a group clipped to its local bounds and painted at that opacity. Glyph outlines come from fontTools
(instanced at the coordinates with its instancer), scaled by size / units per em with y flipped, under the
glyph transform, moved to the glyph's position; filled non-zero, and with an embolden (x, y) also stroked
with round joins by a pen 2x wide and 2y high in run space. Writes straight RGBA (colour rounded from the
premultiplied surface, 0 where alpha is 0).
"""

import json
import sys

import cairo
import numpy as np
from fontTools.pens.cairoPen import CairoPen
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer


def mul(o, i):
    a1, b1, c1, d1, e1, f1 = o
    a2, b2, c2, d2, e2, f2 = i
    return [a1 * a2 + c1 * b2, b1 * a2 + d1 * b2, a1 * c2 + c1 * d2, b1 * c2 + d1 * d2,
            a1 * e2 + c1 * f2 + e1, b1 * e2 + d1 * f2 + f1]


def matrix(m):
    return cairo.Matrix(m[0], m[1], m[2], m[3], m[4], m[5])


_fonts = {}


def glyph_set(path, index, coords):
    key = (path, index, tuple(coords))
    if key not in _fonts:
        font = TTFont(path, fontNumber=index)
        if coords:
            limits = {}
            for axis, c in zip(font["fvar"].axes, coords):
                n = c / 16384.0
                if n < 0:
                    limits[axis.axisTag] = axis.defaultValue + n * (axis.defaultValue - axis.minValue)
                else:
                    limits[axis.axisTag] = axis.defaultValue + n * (axis.maxValue - axis.defaultValue)
            font = instancer.instantiateVariableFont(font, limits)
        _fonts[key] = (font.getGlyphSet(), font.getGlyphOrder(), font["head"].unitsPerEm)
    return _fonts[key]


def add_path(ctx, m, elements):
    ctx.set_matrix(matrix(m))
    for e in elements:
        kind, p = e[0], e[1:]
        if kind == 0:
            ctx.move_to(p[0], p[1])
        elif kind == 1:
            ctx.line_to(p[0], p[1])
        elif kind == 2:
            x0, y0 = ctx.get_current_point()
            ctx.curve_to(x0 + 2 / 3 * (p[0] - x0), y0 + 2 / 3 * (p[1] - y0),
                         p[2] + 2 / 3 * (p[0] - p[2]), p[3] + 2 / 3 * (p[1] - p[3]), p[2], p[3])
        elif kind == 3:
            ctx.curve_to(*p)
        else:
            ctx.close_path()
    ctx.identity_matrix()


def draw_run(ctx, layer_map, run):
    glyphs, order, upem = glyph_set(run["font"], run["index"], run["coords"])
    t = mul(layer_map, run["transform"])
    s = run["size"] / upem
    ctx.new_path()
    for gid, x, y in run["glyphs"]:
        m = [s, 0, 0, -s, 0, 0]
        if run["glyph_transform"]:
            m = mul(run["glyph_transform"], m)
        m = mul([1, 0, 0, 1, x, y], m)
        m = mul(t, m)
        ctx.set_matrix(matrix(m))
        glyphs[order[gid]].draw(CairoPen(glyphs, ctx))
        ctx.identity_matrix()
        ctx.new_sub_path()
    r, g, b, a = [v / 255 for v in run["color"]]
    ex, ey = run["embolden"]
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    if ex == 0 and ey == 0:
        ctx.set_source_rgba(r, g, b, a)
        ctx.fill()
        return
    if a < 1:
        ctx.push_group()
        ctx.set_source_rgba(r, g, b, 1)
    else:
        ctx.set_source_rgba(r, g, b, a)
    ctx.fill_preserve()
    ctx.save()
    ex, ey = max(ex, 1e-6), max(ey, 1e-6)
    ctx.set_matrix(cairo.Matrix(t[0] * ex, t[1] * ex, t[2] * ey, t[3] * ey, 0, 0))
    ctx.set_line_width(2.0)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.stroke()
    ctx.restore()
    if a < 1:
        ctx.pop_group_to_source()
        ctx.paint_with_alpha(a)


def main(case_path, out_path):
    with open(case_path) as f:
        case = json.load(f)
    W, H = case["width"], case["height"]
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, W, H)
    ctx = cairo.Context(surface)
    ctx.set_antialias(cairo.ANTIALIAS_GRAY)
    ctx.set_tolerance(0.01)  # the display list flattens curves this finely
    k = case.get("factor", 1)
    norm = [v * k for v in case["normalization"]]
    for layer in case["layers"]:
        if layer["opacity"] <= 0:
            continue
        lm = mul(norm, layer["placement"])
        grouped = layer["opacity"] < 1
        if grouped:
            ctx.save()
            x, y, w, h = layer["local_bounds"]
            ctx.set_matrix(matrix(lm))
            ctx.rectangle(x, y, w, h)
            ctx.identity_matrix()
            ctx.clip()
            ctx.push_group()
        for item in layer["items"]:
            if "path" in item:
                p = item["path"]
                ctx.new_path()
                add_path(ctx, mul(lm, p["transform"]), p["elements"])
                ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if p["fill"] else cairo.FILL_RULE_WINDING)
                ctx.set_source_rgba(*[v / 255 for v in p["color"]])
                ctx.fill()
            else:
                draw_run(ctx, lm, item["run"])
        if grouped:
            ctx.pop_group_to_source()
            ctx.paint_with_alpha(layer["opacity"])
            ctx.restore()
    surface.flush()
    stride = surface.get_stride()
    data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(H, stride)[:, :W * 4].reshape(H, W, 4)
    # Native-endian ARGB words: bytes B, G, R, A.
    b, g, r, a = [data[..., i].astype(np.int64) for i in range(4)]
    out = np.zeros((H, W, 4), dtype=np.int64)
    nz = a > 0
    for i, c in enumerate((r, g, b)):
        out[..., i] = np.where(nz, np.minimum((c * 255 + a // 2) // np.maximum(a, 1), 255), 0)
    out[..., 3] = a
    out.astype(np.uint8).tofile(out_path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
