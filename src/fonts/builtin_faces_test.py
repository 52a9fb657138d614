#!/usr/bin/python3
"""Checks the faces of the built-in font set with tools of their own: fontTools and HarfBuzz open every
face, every face covers the sample text of each language its family is listed for, and sizes and SHA-256
digests are those the set records. Also checks the joining of WOFF2 subsets (woff2_faces.py) against the
font the subsets were cut from.

usage: builtin_faces_test.py INDEX_JSON CARRIED_DIR CATALOGUE_DIR
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

from fontTools import subset as ftsubset
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import woff2_faces  # noqa: E402

# Ordinary sentences of each language: letters with their accents, digits and the punctuation that
# lettering of that language uses.
SAMPLES = {
    "en": "The quick brown fox jumps over the lazy dog! What? 0123456789 (it's \"fine\"), ok.",
    "es-419": "¿Dónde está el niño? ¡Qué pingüino tan añejo! Árbol, canción, útil.",
    "pt-BR": "Não sei, coração! Você está à vontade? Açúcar, pôr, órgão, Ônibus.",
    "fr": "Où êtes-vous ? « Ça va », dit l'élève. Œuvre naïve, Noël, garçon, déjà, sûr.",
    "it": "Perché è così? Più città, caffè, Niccolò, là!",
    "de": "Größe! Übermäßig schön: Äpfel und Öl, süß.",
    "id": "Apa kabar? Saya baik-baik saja, terima kasih!",
    "zh-Hans": "你好！这是什么？我们一起去吧。谢谢，没问题……",
    "zh-Hant": "你好！這是什麼？我們一起去吧。謝謝，沒問題……",
    "ja": "こんにちは！これは何ですか？ありがとう、大丈夫です。カタカナと漢字。",
    "ko": "안녕하세요! 이것은 무엇입니까? 감사합니다, 괜찮아요.",
}

INDEX, CARRIED, CATALOGUE = (sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None))


def hb_glyph_ids(path, text, direction="ltr"):
    out = subprocess.run(["hb-shape", "--no-glyph-names", "--no-positions", "--no-clusters",
                          f"--direction={direction}", path, text],
                         check=True, capture_output=True, text=True).stdout.strip()
    return [int(g) for g in out.strip("[]").split("|")]


def hb_shape(path, text):
    return subprocess.run(["hb-shape", path, text], check=True, capture_output=True, text=True).stdout.strip()


class BuiltInFaces(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(INDEX, "rb") as f:
            cls.set = json.loads(f.read().decode("utf-8"))

    def faces(self):
        for family in self.set["families"]:
            for face in family["faces"]:
                path = os.path.join(CARRIED if face["bundled"] else CATALOGUE, face["file"])
                yield family, face, path

    def test_every_listed_language_has_a_sample(self):
        for family in self.set["families"]:
            for lang in family["languages"]:
                self.assertIn(lang, SAMPLES, family["family"])

    def test_sizes_and_digests_are_recorded_ones(self):
        for family, face, path in self.faces():
            with self.subTest(face=face["file"]):
                with open(path, "rb") as f:
                    data = f.read()
                self.assertEqual(len(data), face["bytes"])
                self.assertEqual(hashlib.sha256(data).hexdigest(), face["sha256"])

    def test_faces_open_and_cover_their_languages(self):
        for family, face, path in self.faces():
            with self.subTest(face=face["file"]):
                # Every table decodes, without complaint (a layout coverage out of glyph order would
                # make lookups miss).
                with self.assertNoLogs("fontTools", level="WARNING"):
                    font = TTFont(path, lazy=False)
                    for tag in font.keys():
                        font[tag]
                self.assertEqual(bool(font["OS/2"].fsSelection & 1), face["style"] == "italic")
                cmap = font.getBestCmap()
                for lang in family["languages"]:
                    missing = sorted({c for c in SAMPLES[lang] if ord(c) not in cmap and c != " "})
                    self.assertEqual(missing, [], f"{lang} characters missing")
                    # HarfBuzz reaches a real glyph for every character, across the whole sentence.
                    gids = hb_glyph_ids(path, SAMPLES[lang])
                    self.assertNotIn(0, gids, lang)


class JoinedSubsets(unittest.TestCase):
    """A font cut into WOFF2 subsets by Unicode range, as the npm packages ship them, and joined back."""

    SOURCE = os.path.join(HERE, "../../testdata/text/debs/fonts-noto-core/usr/share/fonts/truetype/noto",
                          "NotoSans-Regular.ttf")
    RANGES = {"latin": "U+0000-00FF,U+0131,U+0152-0153,U+0300-036F,U+2000-206F",
              "latin-ext": "U+0100-024F,U+0259,U+0300-036F,U+1E00-1EFF,U+20A0-20CF",
              "greek": "U+0370-03FF,U+1F00-1FFF",
              "cyrillic": "U+0400-045F,U+0490-0491,U+04AE-04B1"}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.parts = []
        for name, ranges in cls.RANGES.items():
            out = os.path.join(cls.tmp.name, f"dejavu-{name}-400-normal.woff2")
            opts = ftsubset.Options()
            opts.flavor = "woff2"
            opts.layout_features = ["*"]
            opts.glyph_names = True
            opts.hinting = True
            opts.notdef_outline = True
            font = TTFont(cls.SOURCE, recalcTimestamp=False)
            sub = ftsubset.Subsetter(opts)
            sub.populate(unicodes=ftsubset.parse_unicodes(ranges))
            sub.subset(font)
            ftsubset.save_font(font, out, opts)
            cls.parts.append(out)
        cls.joined = os.path.join(cls.tmp.name, "joined.ttf")
        woff2_faces.join(cls.joined, cls.parts)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_cmap_is_the_union_and_glyphs_are_not_doubled(self):
        joined = TTFont(self.joined)
        union = {}
        names = set()
        for p in self.parts:
            part = TTFont(p)
            union.update(part.getBestCmap())
            names.update(part.getGlyphOrder())
        self.assertEqual(joined.getBestCmap(), union)
        self.assertEqual(sorted(joined.getGlyphOrder()), sorted(names))
        self.assertFalse([n for n in joined.getGlyphOrder() if "#" in n])

    def test_outlines_and_advances_are_the_sources(self):
        joined = TTFont(self.joined)
        source = TTFont(self.SOURCE)
        jg, sg = joined.getGlyphSet(), source.getGlyphSet()
        from fontTools.pens.recordingPen import DecomposingRecordingPen
        for name in joined.getGlyphOrder():
            a, b = DecomposingRecordingPen(jg), DecomposingRecordingPen(sg)
            jg[name].draw(a)
            sg[name].draw(b)
            self.assertEqual(a.value, b.value, name)
            self.assertEqual(joined["hmtx"][name], source["hmtx"][name], name)
        # The hinting programs are shared by every subset, so every glyph keeps its instructions.
        self.assertEqual(joined["fpgm"].program.getBytecode(), source["fpgm"].program.getBytecode())
        glyf = joined["glyf"]
        source_glyf = source["glyf"]
        for name in ("A", "Alpha", "afii10017", "uni0413", "Tbar"):
            if name in glyf and hasattr(source_glyf[name], "program"):
                self.assertEqual(glyf[name].program.getBytecode(), source_glyf[name].program.getBytecode(), name)
        self.assertTrue(any(hasattr(glyf[n], "program") for n in ("A", "Alpha", "uni0413")))

    def test_shaping_within_one_range_is_the_sources(self):
        # Kerning and mark positioning inside one subset survive the join (pairs across two subsets
        # cannot: no subset holds them).
        for text in ("AVATAR Wavy To office", "Ŧŉ ĀĒĪŌŪ ẞ ŤŸ", "ΑΥΤΟ Καλημέρα", "ГА ТЬ Үгэ", "e\u0301 a\u0308"):
            with self.subTest(text=text):
                self.assertEqual(hb_shape(self.joined, text), hb_shape(self.SOURCE, text))

    def test_output_does_not_depend_on_order_or_time(self):
        again = os.path.join(self.tmp.name, "again.ttf")
        woff2_faces.join(again, list(reversed(self.parts)))
        with open(self.joined, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual([f for f in os.listdir(self.tmp.name) if ".tmp" in f], [])


if __name__ == "__main__":
    if INDEX is None:
        raise SystemExit(__doc__)
    unittest.main(argv=[sys.argv[0]], verbosity=1)
