#!/usr/bin/python3
"""Reference of a font preview, for the preview tests: the text in one TrueType face, 96 pixels high.

Usage: preview_reference.py FONT INDEX TEXT OUT

The glyphs and their positions come from hb-shape in font units; their ink boxes from the font's own
bounds (glyf's boxes, hmtx's left side bearings) read by fontTools. The text is measured at 24 pixels: its
height h is the ink's height plus a pixel above and below. At 2304 / h pixels the ink starts one pixel in
from the left and the top; the width is the ink's width plus two pixels, rounded up. The glyphs are drawn
there with FreeType (unhinted, pen fractions as the transform's delta) and composited source over.
Prints {"width": W}; OUT receives W x 96 coverage bytes, rows top to bottom.
"""
import json
import math
import subprocess
import sys

import freetype
import numpy as np
from fontTools.ttLib import TTFont

HEIGHT = 96
FT_OUTLINE_OVERLAP = 0x40


def main():
    font_path, index, text, out_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    font = TTFont(font_path, fontNumber=index)
    upem = font["head"].unitsPerEm
    order = font.getGlyphOrder()
    glyf, hmtx = font["glyf"], font["hmtx"]
    shaped = json.loads(subprocess.check_output(
        ["hb-shape", f"--font-size={upem}", f"--face-index={index}", "--output-format=json", "--no-glyph-names",
         font_path, text]))

    # Pen positions and ink boxes in font units (y up, baseline at 0).
    glyphs, boxes, pen = [], [], 0
    for g in shaped:
        gx, gy = pen + g["dx"], g["dy"]
        glyphs.append((g["g"], gx, gy))
        entry = glyf[order[g["g"]]]
        if getattr(entry, "numberOfContours", 0) != 0 and hasattr(entry, "xMin"):
            lsb = hmtx[order[g["g"]]][1]
            x0 = gx + lsb
            boxes.append((x0, gy + entry.yMin, x0 + entry.xMax - entry.xMin, gy + entry.yMax))
        pen += g["ax"]
    left = min(b[0] for b in boxes)
    right = max(b[2] for b in boxes)
    bottom = min(b[1] for b in boxes)
    top = max(b[3] for b in boxes)

    h = (top - bottom) * 24 / upem + 2
    size = 2304 / max(h, 1)
    scale = size / upem
    width = max(math.ceil((right - left) * scale + 2), 1)
    origin_x = 1 - left * scale
    origin_y = 1 + top * scale

    face = freetype.Face(font_path, index)
    face.set_char_size(upem * 64)  # one pixel per font unit; scaled once by the transform
    m = int(round(scale * 65536))
    canvas = np.zeros((HEIGHT, width), dtype=np.float64)
    for gid, gx, gy in glyphs:
        x = origin_x + gx * scale
        y = origin_y - gy * scale
        ix, iy = math.floor(x), math.floor(y)
        face.set_transform(freetype.Matrix(m, 0, 0, m), freetype.Vector(int(round((x - ix) * 64)),
                                                                        int(round(-(y - iy) * 64))))
        face.load_glyph(gid, freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_NO_BITMAP)
        slot = face.glyph
        slot._FT_GlyphSlot.contents.outline.flags |= FT_OUTLINE_OVERLAP
        slot.render(freetype.FT_RENDER_MODE_NORMAL)
        bitmap = slot.bitmap
        if bitmap.width == 0 or bitmap.rows == 0:
            continue
        cov = np.array(bitmap.buffer, dtype=np.float64).reshape(bitmap.rows, bitmap.pitch)[:, : bitmap.width] / 255
        t, l = iy - slot.bitmap_top, ix + slot.bitmap_left
        y0, x0 = max(t, 0), max(l, 0)
        y1, x1 = min(t + bitmap.rows, HEIGHT), min(l + bitmap.width, width)
        if y0 >= y1 or x0 >= x1:
            continue
        region = canvas[y0:y1, x0:x1]
        canvas[y0:y1, x0:x1] = region + cov[y0 - t : y1 - t, x0 - l : x1 - l] * (1 - region)
    with open(out_path, "wb") as f:
        f.write(np.clip(np.rint(canvas * 255), 0, 255).astype(np.uint8).tobytes())
    print(json.dumps({"width": width}))


if __name__ == "__main__":
    main()
