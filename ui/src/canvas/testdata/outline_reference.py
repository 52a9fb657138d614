"""Builds a small variable TrueType font (one axis with an avar map, a glyph with two contours moved by
gvar, a composite glyph) and prints, as JSON, the outlines fontTools draws for each glyph at each given
normalized (post-avar) location: move/line/quad/cubic/close commands in font units.

usage: outline_reference.py FONT_OUT LOCATION...   (LOCATION: a wght coordinate in [-1, 1])"""
import json
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.basePen import BasePen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables.TupleVariation import TupleVariation


def box_with_hole(pen):
    pen.moveTo((100, 0))
    pen.lineTo((500, 0))
    pen.qCurveTo((600, 0), (600, 100), (600, 350), (500, 700))
    pen.lineTo((100, 700))
    pen.closePath()
    pen.moveTo((200, 200))
    pen.lineTo((200, 500))
    pen.lineTo((400, 500))
    pen.qCurveTo((450, 350), (400, 200))
    pen.closePath()


def build(path):
    fb = FontBuilder(1000, isTTF=True)
    order = [".notdef", "A", "B"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41: "A", 0x42: "B"})
    glyphs = {}
    pen = TTGlyphPen(None)
    glyphs[".notdef"] = pen.glyph()
    pen = TTGlyphPen(None)
    box_with_hole(pen)
    glyphs["A"] = pen.glyph()
    pen = TTGlyphPen(glyphs)
    pen.addComponent("A", (0.5, 0, 0, 0.5, 50, 300))
    glyphs["B"] = pen.glyph()
    fb.setupGlyf(glyphs)
    # Side bearings equal to the glyphs' own xMin: fontTools then draws the coordinates as stored.
    glyf = fb.font["glyf"]
    for g in order:
        glyf[g].recalcBounds(glyf)
    fb.setupHorizontalMetrics({g: (700, getattr(glyf[g], "xMin", 0)) for g in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Outline Check", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.setupFvar([("wght", 100, 400, 900, "Weight")], [])
    # Deltas for A's points (contour points in order, then four phantom points).
    n = len(glyphs["A"].coordinates)
    heavy = [(40 if i % 2 else 20, 10 * (i % 3)) for i in range(n)] + [(0, 0)] * 4
    light = [(-15, 5 * (i % 2)) for i in range(n)] + [(0, 0)] * 4
    fb.setupGvar({
        "A": [TupleVariation({"wght": (0, 1, 1)}, heavy), TupleVariation({"wght": (-1, -1, 0)}, light)],
        "B": [],
        ".notdef": [],
    })
    avar = newTable("avar")
    avar.segments = {"wght": {-1.0: -1.0, -0.5: -0.25, 0.0: 0.0, 0.5: 0.75, 1.0: 1.0}}
    fb.font["avar"] = avar
    fb.save(path)


class Recorder(BasePen):
    def __init__(self, glyphset):
        super().__init__(glyphset)
        self.out = []

    def _moveTo(self, p):
        self.out += [0, p[0], p[1]]

    def _lineTo(self, p):
        self.out += [1, p[0], p[1]]

    def _qCurveToOne(self, p1, p2):
        self.out += [2, p1[0], p1[1], p2[0], p2[1]]

    def _curveToOne(self, p1, p2, p3):
        self.out += [3, p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]]

    def _closePath(self):
        self.out += [4]


def main():
    path = sys.argv[1]
    build(path)
    font = TTFont(path)
    result = {"upem": font["head"].unitsPerEm, "order": font.getGlyphOrder(), "locations": []}
    for text in sys.argv[2:]:
        glyphset = font.getGlyphSet(location={"wght": float(text)}, normalized=True)
        outlines = []
        for name in font.getGlyphOrder():
            pen = Recorder(glyphset)
            glyphset[name].draw(pen)
            outlines.append(pen.out)
        result["locations"].append({"wght": float(text), "outlines": outlines})
    json.dump(result, sys.stdout)


main()
