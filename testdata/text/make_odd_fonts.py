#!/usr/bin/python3
"""Writes the test faces of the shaping tests into the folder given as first argument; the second argument
is a variable font to pad past 1 MiB (Debian's Inter).

OddSymbol.ttf    only a Windows symbol character map (3, 0)
OddEmpty.ttf     maps a-z to glyphs without outlines
OddNotdef.ttf    maps "x" to glyph 0
OddHead40.ttf    a head table of 40 bytes
OddUpem0.ttf     unitsPerEm 0
OddUpem1000.ttf  unitsPerEm 1000, "a" advances 500, "b" 250
OddHan.ttf       Han, kana and CJK punctuation only (a CJK fallback face)
OddBigCff.otf    a static CFF face past 1 MiB with 3000 glyphs (code points U+4E00 on)
OddBigVar.ttf    the given variable font with a padding table, past 1 MiB
"""
import random
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
from fontTools.ttLib.tables.DefaultTable import DefaultTable

out = sys.argv[1]
LATIN = "abcdefghijklmnopqrstuvwxyz"


def box_glyph(w=400, h=500):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0)); pen.lineTo((50, h)); pen.lineTo((w, h)); pen.lineTo((w, 0)); pen.closePath()
    return pen.glyph()


def empty_glyph():
    return TTGlyphPen(None).glyph()


def ttf(family, chars_in, glyph_for=lambda c: box_glyph(), advance_for=lambda c: 500, upem=1000, notdef=None):
    chars = "".join(dict.fromkeys(chars_in))
    names = [".notdef"] + ["g%04x" % ord(c) for c in chars]
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({ord(c): "g%04x" % ord(c) for c in chars})
    glyphs = {".notdef": box_glyph()}
    metrics = {".notdef": (500, 50)}
    for c in chars:
        glyphs["g%04x" % ord(c)] = glyph_for(c)
        metrics["g%04x" % ord(c)] = (advance_for(c), 50)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    if notdef:
        fb.font["cmap"].tables[0].cmap[ord(notdef)] = ".notdef"
        for t in fb.font["cmap"].tables:
            t.cmap[ord(notdef)] = ".notdef"
    return fb.font


def patch_head(path, length=None, upem=None):
    data = bytearray(open(path, "rb").read())
    num_tables = struct.unpack(">H", data[4:6])[0]
    for i in range(num_tables):
        rec = 12 + 16 * i
        tag = bytes(data[rec:rec + 4])
        if tag == b"head":
            offset = struct.unpack(">I", data[rec + 8:rec + 12])[0]
            if length is not None:
                data[rec + 12:rec + 16] = struct.pack(">I", length)
            if upem is not None:
                data[offset + 18:offset + 20] = struct.pack(">H", upem)
    open(path, "wb").write(data)


# Symbol encoding only.
font = ttf("Odd Symbol", "abc")
cmap = newTable("cmap")
cmap.tableVersion = 0
sub = CmapSubtable.newSubtable(4)
sub.platformID, sub.platEncID, sub.language = 3, 0, 0
sub.cmap = {0xF061: "g0061", 0xF062: "g0062", 0xF063: "g0063"}
cmap.tables = [sub]
font["cmap"] = cmap
font.save(out + "/OddSymbol.ttf")

ttf("Odd Empty", LATIN, glyph_for=lambda c: empty_glyph()).save(out + "/OddEmpty.ttf")
ttf("Odd Notdef", LATIN, notdef="x").save(out + "/OddNotdef.ttf")
ttf("Odd Head", LATIN).save(out + "/OddHead40.ttf")
patch_head(out + "/OddHead40.ttf", length=40)
ttf("Odd Upem", LATIN).save(out + "/OddUpem0.ttf")
patch_head(out + "/OddUpem0.ttf", upem=0)
ttf("Odd Thousand", LATIN, advance_for=lambda c: 250 if c == "b" else 500).save(out + "/OddUpem1000.ttf")

HAN = "世界我们是学生漢字中文你好ひらがなカタカナ、。「」"
ttf("Odd Han", HAN, advance_for=lambda c: 1000).save(out + "/OddHan.ttf")

# A large static CFF face: random outlines so that the charstrings do not shrink to nothing.
random.seed(7)
count = 3000
names = [".notdef"] + ["uni%04X" % (0x4E00 + i) for i in range(count)]
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x4E00 + i: names[i + 1] for i in range(count)})
charstrings = {}
for name in names:
    pen = T2CharStringPen(1000, None)
    for _ in range(4):
        x, y = random.randint(0, 900), random.randint(0, 900)
        pen.moveTo((x, y))
        for _ in range(22):
            pen.curveTo(*[(random.randint(0, 1000), random.randint(-100, 900)) for _ in range(3)])
        pen.closePath()
    charstrings[name] = pen.getCharString()
fb.setupCFF("OddBigCff-Regular", {"FullName": "Odd Big Cff"}, charstrings, {})
fb.setupHorizontalMetrics({n: (1000, 0) for n in names})
fb.setupHorizontalHeader(ascent=880, descent=-120)
fb.setupNameTable({"familyName": "Odd Big Cff", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
fb.save(out + "/OddBigCff.otf")

# A variable face past 1 MiB: Inter with a padding table.
var = TTFont(sys.argv[2])
pad = DefaultTable("zpad")
pad.data = bytes(random.getrandbits(8) for _ in range(600 * 1024))
var["zpad"] = pad
var.save(out + "/OddBigVar.ttf")
