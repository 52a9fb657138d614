#!/usr/bin/python3
"""Joins the WOFF2 files that split one face by Unicode range back into one TrueType face.

usage: woff2_faces.py OUT.ttf IN.woff2 [IN.woff2 ...]

The inputs are subsets of one and the same font (same glyph names, same hinting programs), so a glyph
met in several of them is one glyph: it is kept once, under its own name, instead of being renamed the
way a merge of unrelated fonts would. The output does not depend on the order the files are given in,
nor on the time: running it twice writes the same bytes.
"""
import heapq
import os
import sys

from fontTools import ttLib
from fontTools.merge import Merger
from fontTools.merge.cmap import computeMegaCmap

_HINTING = ("fpgm", "prep", "cvt ")


def _table_bytes(font, tag):
    return font.reader[tag] if tag in font.reader else None


def united_glyph_order(orders):
    """One glyph order holding every subset's glyphs, each subset's glyphs in their own relative order.

    Layout tables list glyphs sorted by glyph id (coverages with arrays beside them); the subsets keep
    the original font's order, so an order consistent with all of them keeps those lists sorted. Ties
    go to the glyph met first, which makes the order deterministic."""
    first_seen = {}
    after = {}
    before_count = {}
    for order in orders:
        for i, name in enumerate(order):
            if name not in first_seen:
                first_seen[name] = len(first_seen)
                after[name] = set()
                before_count[name] = 0
            if i and name not in after[order[i - 1]]:
                after[order[i - 1]].add(name)
                before_count[name] += 1
    ready = [name for name, n in before_count.items() if n == 0]
    heap = [(first_seen[name], name) for name in ready]
    heapq.heapify(heap)
    out = []
    while heap:
        _, name = heapq.heappop(heap)
        out.append(name)
        for nxt in after[name]:
            before_count[nxt] -= 1
            if before_count[nxt] == 0:
                heapq.heappush(heap, (first_seen[nxt], nxt))
    if len(out) != len(first_seen):
        raise SystemExit("the subsets order their glyphs differently: not parts of one font")
    return out


class SubsetMerger(Merger):
    """fontTools' merger with one glyph per name: the subsets' glyph orders are united, not renamed."""

    def merge_subsets(self, fonts):
        for font in fonts:
            font._merger__fontfile = font.reader.file.name
            font._merger__name = font["name"].getDebugName(4)
        self.glyphOrder = united_glyph_order([font.getGlyphOrder() for font in fonts])
        if self.glyphOrder[0] != ".notdef":
            raise SystemExit("the first subset does not start with .notdef")

        self.duplicateGlyphsPerFont = [{} for _ in fonts]
        computeMegaCmap(self, [font["cmap"] for font in fonts])
        if any(self.duplicateGlyphsPerFont):
            raise SystemExit("the subsets map one character to different glyphs: not parts of one font")

        # Hinting programs shared by every subset stay valid for every glyph; otherwise only the first
        # subset's glyphs could keep their instructions, so none do.
        keep_hints = all(
            _table_bytes(font, tag) == _table_bytes(fonts[0], tag) for font in fonts for tag in _HINTING)

        mega = ttLib.TTFont(sfntVersion=fonts[0].sfntVersion, recalcTimestamp=False)
        mega.setGlyphOrder(self.glyphOrder)
        for font in fonts:
            self._preMerge(font)
        self.fonts = fonts
        tags = sorted(set().union(*(font.keys() for font in fonts)) - {"GlyphOrder"})
        for tag in tags:
            tables = [font.get(tag, NotImplemented) for font in fonts]
            if tag == "glyf":
                table = self._merge_glyf(tables, keep_hints)
            elif tag in _HINTING and not keep_hints:
                continue
            else:
                table = ttLib.getTableClass(tag)(tag).merge(self, tables)
            if table is not NotImplemented and table is not False:
                mega[tag] = table
        del self.duplicateGlyphsPerFont
        del self.fonts
        self._postMerge(mega)

        # The merger stamps the time; the faces' digests must not depend on it.
        mega["head"].created = fonts[0]["head"].created
        mega["head"].modified = fonts[0]["head"].modified
        mega["head"].checkSumAdjustment = 0
        return mega

    def _merge_glyf(self, tables, keep_hints):
        glyf = ttLib.getTableClass("glyf")("glyf")
        glyf.glyphs = {}
        for table in tables:
            for name in table.keys():
                if name in glyf.glyphs:
                    continue
                glyph = table[name]
                if glyph.isComposite():
                    glyph.expand(table)
                if not keep_hints:
                    glyph.removeHinting()
                glyf.glyphs[name] = glyph
        glyf.glyphOrder = self.glyphOrder
        return glyf


def join(out_path, in_paths):
    # A stable order: the subsets sorted by their file names, so a listing's order does not matter.
    fonts = [ttLib.TTFont(p, recalcTimestamp=False, lazy=False) for p in sorted(in_paths)]
    units = {font["head"].unitsPerEm for font in fonts}
    if len(units) != 1:
        raise SystemExit(f"the subsets of {out_path} have different units per em: {sorted(units)}")
    mega = SubsetMerger().merge_subsets(fonts)
    mega.flavor = None
    tmp = f"{out_path}.tmp{os.getpid()}"
    try:
        mega.save(tmp, reorderTables=True)
        with open(tmp, "rb") as f:
            os.fsync(f.fileno())
        os.replace(tmp, out_path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    join(sys.argv[1], sys.argv[2:])


if __name__ == "__main__":
    main()
