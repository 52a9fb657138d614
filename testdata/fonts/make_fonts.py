#!/usr/bin/python3
"""Writes the small test fonts of the installed-font listing into the folder given as argument."""
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

LATIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
HANS = "这个们说国时对发来还没后爱乐书"


def build(path, family, style, weight, chars, symbol=False, selection=None, width=5, axes=None):
    names = [".notdef"] + ["g%d" % i for i in range(len(chars))]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    mapping = {ord(c): "g%d" % i for i, c in enumerate(chars)}
    if not symbol:
        fb.setupCharacterMap(mapping)
    if symbol:
        # Only a Microsoft symbol map: no Unicode map at all.
        from fontTools.ttLib import newTable
        cmap = newTable("cmap")
        cmap.tableVersion = 0
        sub = CmapSubtable.newSubtable(4)
        sub.platformID, sub.platEncID, sub.language = 3, 0, 0
        sub.cmap = {0xF020 + i: "g%d" % i for i in range(len(chars))}
        cmap.tables = [sub]
        fb.font["cmap"] = cmap
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0)); pen.lineTo((0, 500)); pen.lineTo((400, 500)); pen.closePath()
    glyph = pen.glyph()
    fb.setupGlyf({n: glyph for n in names})
    fb.setupHorizontalMetrics({n: (500, 0) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": style})
    if selection is None:
        selection = 0x01 if "Italic" in style else 0x40
    fb.setupOS2(version=4, usWeightClass=weight, usWidthClass=width, fsSelection=selection)
    if axes:
        fb.setupFvar(axes, [])
    fb.setupPost()
    fb.updateHead(macStyle=(2 if "Italic" in style else 0) | (1 if weight >= 700 else 0))
    if path is None:
        return fb.font
    fb.save(path)


out = sys.argv[1]
build(out + "/PlainLatin-Regular.ttf", "Plain Latin", "Regular", 400, LATIN + " ")
build(out + "/PlainLatin-Italic.ttf", "Plain Latin", "Italic", 400, LATIN + " ")
build(out + "/PlainLatin-Bold.ttf", "Plain Latin", "Bold", 700, LATIN + " ")
build(out + "/HansOnly-Regular.ttf", "Hans Only", "Regular", 400, HANS)
build(out + "/SymbolPi-Regular.ttf", "Symbol Pi", "Regular", 400, "abc", symbol=True)
build(out + "/CaseTwin-Regular.ttf", "Case Twin", "Regular", 400, LATIN)
build(out + "/CaseTwinUpper-Bold.ttf", "CASE TWIN", "Bold", 700, LATIN)

# Faces for choosing by weight, slant and width.
build(out + "/Steps-Light.ttf", "Steps", "Light", 300, LATIN)
build(out + "/Steps-Regular.ttf", "Steps", "Regular", 400, LATIN)
build(out + "/Steps-SemiBold.ttf", "Steps", "SemiBold", 600, LATIN)
build(out + "/Steps-BoldItalic.ttf", "Steps", "Bold Italic", 700, LATIN)
build(out + "/Steps-Oblique.ttf", "Steps", "Oblique", 400, LATIN, selection=0x0200)
build(out + "/Steps-Condensed.ttf", "Steps", "Condensed", 400, LATIN, width=3)
build(out + "/VarSans.ttf", "Var Sans", "Regular", 400, LATIN,
      axes=[("wght", 100, 400, 900, "Weight"), ("wdth", 75, 100, 100, "Width")])
from fontTools.ttLib import TTCollection
pair = TTCollection()
pair.fonts = [build(None, "Pair", "Regular", 400, LATIN), build(None, "Pair", "Bold", 700, LATIN)]
pair.save(out + "/Pair.ttc")
