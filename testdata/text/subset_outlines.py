#!/usr/bin/python3
"""Reopens a font subset with fontTools and compares each kept glyph's outline with the original's.
Arguments: original font, subset font, then "old:new" glyph id pairs. Prints "ok <count>" or the
first mismatch, and exits non-zero on any."""
import sys
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib import TTFont

original = TTFont(sys.argv[1], lazy=True)
subset = TTFont(sys.argv[2])
if subset.reader is None or "maxp" not in subset:
    sys.exit("subset does not open")
old_order = original.getGlyphOrder()
new_order = subset.getGlyphOrder()
old_set = original.getGlyphSet()
new_set = subset.getGlyphSet()
pairs = [tuple(int(x) for x in p.split(":")) for p in sys.argv[3:]]
if len(new_order) != len(pairs):
    sys.exit("subset has %d glyphs, map has %d" % (len(new_order), len(pairs)))
for old, new in pairs:
    a = DecomposingRecordingPen(old_set)
    old_set[old_order[old]].draw(a)
    b = DecomposingRecordingPen(new_set)
    new_set[new_order[new]].draw(b)
    if a.value != b.value:
        sys.exit("glyph %d -> %d differs" % (old, new))
    if old_set[old_order[old]].width != new_set[new_order[new]].width:
        sys.exit("advance of glyph %d -> %d differs" % (old, new))
print("ok", len(pairs))
