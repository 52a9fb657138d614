#!/usr/bin/python3
"""Reference renders of placed glyphs with FreeType (freetype-py), for the lettering tests.

Usage: glyph_reference.py SPEC OUT

SPEC is JSON: {"width": W, "height": H, "glyphs": [{"font": path, "index": face index, "size": pixels per
em, "id": glyph id, "x": pen x, "y": pen y (baseline, y down)}, ...]}. Each glyph is loaded unhinted at
one pixel per font unit and scaled to its size by FreeType's transform, with the pen's fraction of a pixel
as the transform's delta, then rendered with FreeType's own antialiasing (in its overlap mode) and composited over the others
(source over). OUT receives W × H coverage bytes, rows top to bottom.
"""
import json
import math
import sys

import freetype
import numpy as np

FT_OUTLINE_OVERLAP = 0x40


def main():
    spec = json.load(open(sys.argv[1]))
    width, height = int(spec["width"]), int(spec["height"])
    canvas = np.zeros((height, width), dtype=np.float64)
    faces = {}
    flags = freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_NO_BITMAP
    for g in spec["glyphs"]:
        key = (g["font"], g["index"])
        face = faces.get(key)
        if face is None:
            face = freetype.Face(g["font"], g["index"])
            # One pixel per font unit, so that the outline is loaded exactly and scaled once below.
            face.set_char_size(face.units_per_EM * 64)
            faces[key] = face
        scale = g["size"] / face.units_per_EM
        x, y = g["x"], g["y"]
        ix, iy = math.floor(x), math.floor(y)
        fx, fy = x - ix, y - iy
        m = int(round(scale * 65536))
        matrix = freetype.Matrix(m, 0, 0, m)
        # FreeType's y points up: the pen's downward fraction moves the outline down.
        delta = freetype.Vector(int(round(fx * 64)), int(round(-fy * 64)))
        face.set_transform(matrix, delta)
        face.load_glyph(g["id"], flags)
        slot = face.glyph
        # The bold CJK faces draw strokes as overlapping contours. FreeType's area coverage adds up the
        # parts of a pixel each contour covers, which shows up as misshapen edges where they cross; its
        # overlap mode (the one it uses for TrueType glyphs flagged as overlapping) samples such edges
        # instead.
        slot._FT_GlyphSlot.contents.outline.flags |= FT_OUTLINE_OVERLAP
        slot.render(freetype.FT_RENDER_MODE_NORMAL)
        bitmap = slot.bitmap
        if bitmap.width == 0 or bitmap.rows == 0:
            continue
        rows = np.array(bitmap.buffer, dtype=np.float64).reshape(bitmap.rows, bitmap.pitch)[:, : bitmap.width] / 255.0
        top = iy - slot.bitmap_top
        left = ix + slot.bitmap_left
        y0, x0 = max(top, 0), max(left, 0)
        y1, x1 = min(top + bitmap.rows, height), min(left + bitmap.width, width)
        if y0 >= y1 or x0 >= x1:
            continue
        cov = rows[y0 - top : y1 - top, x0 - left : x1 - left]
        region = canvas[y0:y1, x0:x1]
        canvas[y0:y1, x0:x1] = region + cov * (1.0 - region)
    out = np.clip(np.rint(canvas * 255.0), 0, 255).astype(np.uint8)
    with open(sys.argv[2], "wb") as f:
        f.write(out.tobytes())


if __name__ == "__main__":
    main()
