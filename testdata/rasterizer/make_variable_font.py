#!/usr/bin/python3
"""Writes a small TrueType variable font (one weight axis, 100 to 900, default 400) to the path given.

Glyph 1 is a square and glyph 2 a bowl of quadratic curves; both grow to the right and up as the weight
rises, so an outline drawn at the wrong variation position is plainly different.
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.TupleVariation import TupleVariation


def main(path):
    names = [".notdef", "square", "bowl"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({ord("a"): "square", ord("b"): "bowl"})
    glyphs = {}
    pen = TTGlyphPen(None)
    glyphs[".notdef"] = pen.glyph()
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0)); pen.lineTo((100, 600)); pen.lineTo((500, 600)); pen.lineTo((500, 0)); pen.closePath()
    glyphs["square"] = pen.glyph()
    pen = TTGlyphPen(None)
    pen.moveTo((50, 300)); pen.qCurveTo((50, 700), (350, 700)); pen.qCurveTo((650, 700), (650, 300))
    pen.qCurveTo((650, -100), (350, -100)); pen.qCurveTo((50, -100), (50, 300)); pen.closePath()
    pen.moveTo((200, 300)); pen.lineTo((350, 100)); pen.lineTo((500, 300)); pen.lineTo((350, 500)); pen.closePath()
    glyphs["bowl"] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (700, 0) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Lurafe Test Variable", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.setupFvar([("wght", 100, 400, 900, "Weight")], [])

    def grow(glyph, dx, dy):
        n = len(glyph.coordinates)
        return [(dx if x > 300 else 0, dy if y > 300 else 0) for x, y in glyph.coordinates] + [(0, 0)] * 4

    fb.setupGvar({
        "square": [TupleVariation({"wght": (0, 1, 1)}, grow(glyphs["square"], 200, 150)),
                   TupleVariation({"wght": (-1, -1, 0)}, grow(glyphs["square"], -60, -40))],
        "bowl": [TupleVariation({"wght": (0, 1, 1)}, grow(glyphs["bowl"], 120, 100))],
    })
    fb.save(path)


if __name__ == "__main__":
    main(sys.argv[1])
