#!/usr/bin/python3
"""An independent look at the PSD files the writer makes, for its tests.

  psd_check.py read FILE.psd EXPECT.json   -> a JSON report of what psd-tools reads
  psd_check.py packbits ROWS.bin           -> {"rows": n, "psd_tools": bad, "python": bad}

EXPECT.json names, per layer, a file of the raw RGBA pixels the layer should hold ("raw", "width",
"height"), the raw RGBA of the merged image ("merged"), and for text layers the engine input
("engine": text, fonts, font_index, font_size, box_width, box_height, color, orientation, alignment).
The report gives each layer's name, visibility, box, kind, whether its pixels equal the raw ones, and
for text layers what the type tool block and the engine data say, with the engine data compared to a
tree built here from the format's tables.
"""
import json
import struct
import sys

import numpy as np
from psd_tools import PSDImage
from psd_tools.compression import rle_impl
from psd_tools.constants import Tag
from psd_tools.psd.engine_data import Bool, Dict, EngineData, Float, Integer, List, String


# ---- the engine data as the tables give it (kinds: i integer, f real, b bool, s string)

def I(v):
    return ("i", v)


def F(v):
    return ("f", float(v))


def B(v):
    return ("b", v)


def S(v):
    return ("s", v)


def color(c):
    return [["Type", I(1)], ["Values", [F((c >> 24) / 255), F((c & 255) / 255), F(((c >> 8) & 255) / 255),
                                        F(((c >> 16) & 255) / 255)]]]


def chars(*cps):
    return S("".join(chr(c) for c in cps))


def paragraph_properties(alignment):
    return [["Justification", I({0: 0, 1: 2, 2: 1}[alignment])], ["FirstLineIndent", F(0)], ["StartIndent", F(0)],
            ["EndIndent", F(0)], ["SpaceBefore", F(0)], ["SpaceAfter", F(0)], ["AutoHyphenate", B(True)],
            ["HyphenatedWordSize", I(6)], ["PreHyphen", I(2)], ["PostHyphen", I(2)], ["ConsecutiveHyphens", I(8)],
            ["Zone", F(36)], ["WordSpacing", [F(0.8), F(1), F(1.33)]], ["LetterSpacing", [F(0), F(0), F(0)]],
            ["GlyphSpacing", [F(1), F(1), F(1)]], ["AutoLeading", F(1.2)], ["LeadingType", I(0)],
            ["Hanging", B(False)], ["Burasagari", B(False)], ["KinsokuOrder", I(0)], ["EveryLineComposer", B(False)]]


def default_style(font_index):
    black = color(0xFF000000)
    return [["Font", I(font_index)], ["FontSize", F(12)], ["FauxBold", B(False)], ["FauxItalic", B(False)],
            ["AutoLeading", B(True)], ["Leading", F(0)], ["HorizontalScale", F(1)], ["VerticalScale", F(1)],
            ["Tracking", I(0)], ["AutoKerning", B(True)], ["Kerning", I(0)], ["BaselineShift", F(0)],
            ["FontCaps", I(0)], ["FontBaseline", I(0)], ["Underline", B(False)], ["Strikethrough", B(False)],
            ["Ligatures", B(True)], ["DLigatures", B(False)], ["BaselineDirection", I(2)], ["Tsume", F(0)],
            ["StyleRunAlignment", I(2)], ["Language", I(0)], ["NoBreak", B(False)], ["FillColor", black],
            ["StrokeColor", black], ["FillFlag", B(True)], ["StrokeFlag", B(False)], ["FillFirst", B(True)],
            ["YUnderline", I(1)], ["OutlineWidth", F(1)], ["CharacterDirection", I(0)], ["HindiNumbers", B(False)],
            ["Kashida", I(1)], ["DiacriticPos", I(2)]]


HARD_NO_START = (0x3001, 0x3002, 0xFF0C, 0xFF0E, 0x30FB, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF01, 0x30FC, 0x2015, 0x2019,
                 0x201D, 0xFF09, 0x3015, 0xFF3D, 0xFF5D, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x30FD, 0x30FE,
                 0x309D, 0x309E, 0x3005, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087,
                 0x308E, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5,
                 0x30F6, 0x309B, 0x309C, 0x003F, 0x0021, 0x0029, 0x005D, 0x007D, 0x002C, 0x002E, 0x003A, 0x003B,
                 0x2103, 0x2109, 0x00A2, 0xFF05, 0x2030)
HARD_NO_END = (0x2018, 0x201C, 0xFF08, 0x3014, 0xFF3B, 0xFF5B, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x0028, 0x005B,
               0x007B, 0xFFE5, 0xFF04, 0x00A3, 0xFF20, 0x00A7, 0x3012, 0xFF03)
SOFT_NO_START = HARD_NO_START[:9] + (0x2019, 0x201D, 0xFF09, 0x3015, 0xFF3D, 0xFF5D, 0x3009, 0x300B, 0x300D, 0x300F,
                                     0x3011, 0x30FD, 0x30FE, 0x309D, 0x309E, 0x3005)
SOFT_NO_END = HARD_NO_END[:11]


def resource_dict(fonts, font_index, alignment):
    def kinsoku(name, no_start, no_end):
        return [["Name", S(name)], ["NoStart", chars(*no_start)], ["NoEnd", chars(*no_end)],
                ["Keep", chars(0x2015, 0x2025)], ["Hanging", chars(0x3001, 0x3002, 0x2E, 0x2C)]]
    return [["KinsokuSet", [kinsoku("PhotoshopKinsokuHard", HARD_NO_START, HARD_NO_END),
                            kinsoku("PhotoshopKinsokuSoft", SOFT_NO_START, SOFT_NO_END)]],
            ["MojiKumiSet", [[["InternalName", S("Photoshop6MojiKumiSet%d" % i)]] for i in range(1, 5)]],
            ["TheNormalStyleSheet", I(0)], ["TheNormalParagraphSheet", I(0)],
            ["ParagraphSheetSet", [[["Name", S("Normal RGB")], ["DefaultStyleSheet", I(0)],
                                    ["Properties", paragraph_properties(alignment)]]]],
            ["StyleSheetSet", [[["Name", S("Normal RGB")], ["StyleSheetData", default_style(font_index)]]]],
            ["FontSet", [[["Name", S(f)], ["Script", I(0)], ["FontType", I(0)], ["Synthetic", I(0)]] for f in fonts]],
            ["SuperscriptSize", F(0.583)], ["SuperscriptPosition", F(0.333)], ["SubscriptSize", F(0.583)],
            ["SubscriptPosition", F(0.333)], ["SmallCapSize", F(0.7)]]


def utf16_len(text):
    return len(text.encode("utf-16-le")) // 2


def expected_engine(e):
    text = e["text"].replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r") + "\r"
    paragraphs = []
    start = 0
    for i, ch in enumerate(text):
        if ch == "\r":
            paragraphs.append(text[start:i + 1])
            start = i + 1
    o = e["orientation"]
    adjustments = [["Axis", [F(1), F(0), F(1)]], ["XY", [F(0), F(0)]]]
    runs = [[["ParagraphSheet", [["DefaultStyleSheet", I(0)], ["Properties", paragraph_properties(e["alignment"])]]],
             ["Adjustments", adjustments]] for _ in paragraphs]
    style = [["Font", I(e["font_index"])], ["FontSize", F(e["font_size"])], ["FauxBold", B(False)],
             ["FauxItalic", B(False)], ["AutoKerning", B(True)], ["Kerning", I(0)], ["FillColor", color(e["color"])]]
    blue = color(0xFFFF0000)
    engine = [
        ["Editor", [["Text", S(text)]]],
        ["ParagraphRun", [["DefaultRunData", [["ParagraphSheet", [["DefaultStyleSheet", I(0)], ["Properties", []]]],
                                              ["Adjustments", adjustments]]],
                          ["RunArray", runs], ["RunLengthArray", [I(utf16_len(p)) for p in paragraphs]],
                          ["IsJoinable", I(1)]]],
        ["StyleRun", [["DefaultRunData", [["StyleSheet", [["StyleSheetData", []]]]]],
                      ["RunArray", [[["StyleSheet", [["StyleSheetData", style]]]]]],
                      ["RunLengthArray", [I(utf16_len(text))]], ["IsJoinable", I(2)]]],
        ["GridInfo", [["GridIsOn", B(False)], ["ShowGrid", B(False)], ["GridSize", F(18)], ["GridLeading", F(22)],
                      ["GridColor", blue], ["GridLeadingFillColor", blue], ["AlignLineHeightToGridFlags", B(False)]]],
        ["AntiAlias", I(4)],
        ["UseFractionalGlyphWidths", B(True)],
        ["Rendered", [["Version", I(1)], ["Shapes", [
            ["WritingDirection", I(2 * o)],
            ["Children", [[["ShapeType", I(1)], ["Procession", I(o)],
                           ["Lines", [["WritingDirection", I(2 * o)], ["Children", []]]],
                           ["Cookie", [["Photoshop", [
                               ["ShapeType", I(1)],
                               ["BoxBounds", [F(0), F(0), F(e["box_width"]), F(e["box_height"])]],
                               ["Base", [["ShapeType", I(1)], ["TransformPoint0", [F(1), F(0)]],
                                         ["TransformPoint1", [F(0), F(1)]], ["TransformPoint2", [F(0), F(0)]]]]]]]]]]]]]]],
    ]
    resources = resource_dict(e["fonts"], e["font_index"], e["alignment"])
    return [["EngineDict", engine], ["ResourceDict", resources], ["DocumentResources", resources]]


def plain(v):
    """psd-tools' parse as the same kind of tree."""
    if isinstance(v, Dict):
        return [[str(getattr(k, "value", k)), plain(x)] for k, x in v.items()]
    if isinstance(v, List):
        return [plain(x) for x in v]
    if isinstance(v, String):
        return S(v.value)
    if isinstance(v, Bool):
        return B(bool(v.value))
    if isinstance(v, Integer):
        return I(int(v.value))
    if isinstance(v, Float):
        return F(float(v.value))
    return ("?", repr(v))


def first_difference(a, b, path="root"):
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return "%s: %d entries, expected %d" % (path, len(a), len(b))
        for i, (x, y) in enumerate(zip(a, b)):
            here = path + "/" + (x[0] if isinstance(x, list) and len(x) == 2 and isinstance(x[0], str) else str(i))
            d = first_difference(x, y, here)
            if d:
                return d
        return None
    if isinstance(a, str) and isinstance(b, str):
        return None if a == b else "%s: key %r, expected %r" % (path, a, b)
    if isinstance(a, tuple) and isinstance(b, tuple):
        if a[0] != b[0]:
            return "%s: %r, expected %r" % (path, a, b)
        if a[0] == "f":
            return None if abs(a[1] - b[1]) <= 5e-6 else "%s: %r, expected %r" % (path, a, b)
        return None if a[1] == b[1] else "%s: %r, expected %r" % (path, a, b)
    return "%s: %r, expected %r" % (path, a, b)


def raw_image(spec):
    data = np.fromfile(spec["raw"], dtype=np.uint8)
    return data.reshape(spec["height"], spec["width"], 4)


def read(path, expect_path):
    with open(expect_path) as f:
        expect = json.load(f)
    psd = PSDImage.open(path)
    report = {"channels": psd.channels, "width": psd.width, "height": psd.height, "layers": []}
    layers = list(psd)
    for i, layer in enumerate(layers):
        spec = expect["layers"][i] if i < len(expect["layers"]) else {}
        entry = {"name": layer.name, "visible": layer.visible, "box": list(layer.bbox), "kind": layer.kind,
                 "id": layer.layer_id}
        if "raw" in spec:
            want = raw_image(spec)
            got = layer.numpy()
            if got is None or got.shape[:2] != want.shape[:2]:
                entry["pixels"] = "shape %s, expected %s" % (None if got is None else got.shape, want.shape)
            else:
                if got.shape[2] == 3:
                    got = np.concatenate([got, np.ones(got.shape[:2] + (1,))], axis=2)
                diff = np.abs(np.round(got * 255) - want.astype(np.float64)).max()
                entry["pixels"] = "equal" if diff == 0 else "max difference %d" % diff
        if layer.kind == "type":
            tool = layer.tagged_blocks.get_data(Tag.TYPE_TOOL_OBJECT_SETTING)
            entry["text"] = layer.text
            entry["transform"] = list(tool.transform)
            entry["text_bounds"] = [tool.left, tool.top, tool.right, tool.bottom]  # the four in file order
            entry["orientation"] = str(tool.text_data.get(b"Ornt").enum.decode() if hasattr(tool.text_data.get(b"Ornt"), "enum") else tool.text_data.get(b"Ornt"))
            entry["text_index"] = int(tool.text_data.get(b"TextIndex"))
            style = layer.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]
            fonts = [str(f["Name"].value) for f in layer.resource_dict["FontSet"]]
            entry["fonts"] = fonts
            entry["font"] = fonts[int(style["Font"])] if 0 <= int(style["Font"]) < len(fonts) else None
            entry["font_size"] = float(style["FontSize"])
            entry["fill"] = [float(v) for v in style["FillColor"]["Values"]]
            entry["justification"] = int(layer.engine_dict["ParagraphRun"]["RunArray"][0]["ParagraphSheet"]
                                         ["Properties"]["Justification"])
            entry["writing_direction"] = int(layer.engine_dict["Rendered"]["Shapes"]["WritingDirection"])
            if "engine" in spec:
                value = tool.text_data.get(b"EngineData").value
                if isinstance(value, (bytes, bytearray)):
                    value = EngineData.frombytes(bytes(value))
                parsed = plain(value)
                entry["engine"] = first_difference(parsed, expected_engine(spec["engine"])) or "equal"
        report["layers"].append(entry)
    if "merged" in expect:
        want = np.fromfile(expect["merged"], dtype=np.uint8).reshape(psd.height, psd.width, 4).astype(np.float64)
        # The merged image flattened onto white, alpha kept: c·a/255 + 255 − a, rounded as the format's writer does.
        a = want[:, :, 3:4]
        flat = np.where(a < 255, np.floor((want[:, :, :3] * a + 128) / 255) + 255 - a, want[:, :, :3])
        # The channels as stored (psd-tools' own numpy() takes the white back out again).
        planes = psd._record.image_data.get_data(psd._record.header)
        got = np.stack([np.frombuffer(p, np.uint8).reshape(psd.height, psd.width) for p in planes],
                       axis=2).astype(np.float64)
        report["merged_channels"] = int(got.shape[2])
        d = np.abs(got[:, :, :3] - flat).max()
        if got.shape[2] == 4:
            d = max(d, np.abs(got[:, :, 3:4] - a).max())
        report["merged"] = "equal" if d == 0 else "max difference %d" % d
    return report


def own_unpack(packed, size):
    out = bytearray()
    i = 0
    while i < len(packed) and len(out) < size:
        h = packed[i]
        i += 1
        if h < 128:
            out += packed[i:i + h + 1]
            i += h + 1
        elif h > 128:
            out += bytes([packed[i]]) * (257 - h)
            i += 1
    return bytes(out), i


def packbits(path):
    data = open(path, "rb").read()
    at = 0
    rows = bad_tools = bad_own = 0
    while at < len(data):
        n, = struct.unpack_from("<I", data, at)
        raw = data[at + 4:at + 4 + n]
        at += 4 + n
        m, = struct.unpack_from("<I", data, at)
        packed = data[at + 4:at + 4 + m]
        at += 4 + m
        rows += 1
        if bytes(rle_impl.decode(packed, n)) != raw:
            bad_tools += 1
        mine, used = own_unpack(packed, n)
        if mine != raw or used != len(packed) or 128 in _headers(packed):
            bad_own += 1
    return {"rows": rows, "psd_tools": bad_tools, "python": bad_own}


def _headers(packed):
    i = 0
    while i < len(packed):
        h = packed[i]
        yield h
        i += 1 + (h + 1 if h < 128 else 1)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        print(json.dumps(read(sys.argv[2], sys.argv[3])))
    else:
        print(json.dumps(packbits(sys.argv[2])))
