#!/usr/bin/python3
"""Writes the program's own font set (index.json: one-space indent, CR LF line breaks) from the fetched
face files, with their real sizes and SHA-256 digests, and the C++ source that stores the carried faces
and that text in the program.

usage: builtin_set.py CARRIED_DIR CATALOGUE_DIR OUT_INDEX OUT_CPP
"""
import hashlib
import json
import os
import sys

LATIN = ["en", "es-419", "pt-BR", "fr", "it", "de", "id"]

# family, role, languages, source, faces (file, weight, style, carried)
FAMILIES = [
    ("Playpen Sans", "dialogue", LATIN, "google/fonts ofl/playpensans, shipped with the app",
     [("PlaypenSans-Regular.ttf", 400, "normal", True), ("PlaypenSans-Bold.ttf", 700, "normal", True)]),
    ("Comic Neue", "dialogue", LATIN, "comic-neue OpenType faces, shipped with the app",
     [("ComicNeue-Regular.otf", 400, "normal", True), ("ComicNeue-Bold.otf", 700, "normal", True),
      ("ComicNeue-Italic.otf", 400, "italic", True), ("ComicNeue-BoldItalic.otf", 700, "italic", True)]),
    ("Patrick Hand", "dialogue", LATIN, "google/fonts ofl/patrickhand",
     [("PatrickHand-Regular.ttf", 400, "normal", False)]),
    ("Archivo Narrow", "narration", LATIN, "google/fonts ofl/archivonarrow",
     [("ArchivoNarrow-Regular.ttf", 400, "normal", False), ("ArchivoNarrow-Bold.ttf", 700, "normal", False)]),
    ("Bangers", "sfx", LATIN, "google/fonts ofl/bangers", [("Bangers-Regular.ttf", 400, "normal", False)]),
    ("Sniglet", "sfx", LATIN, "google/fonts ofl/sniglet",
     [("Sniglet-Regular.ttf", 400, "normal", False), ("Sniglet-ExtraBold.ttf", 800, "normal", False)]),
    ("Noto Sans CJK SC", "dialogue", ["zh-Hans"], "noto-cjk Bold collection, face 2, shipped with the app",
     [("NotoSansCJKsc-Bold.otf", 700, "normal", True)]),
    ("Noto Sans CJK TC", "dialogue", ["zh-Hant"], "noto-cjk Bold collection, face 3, shipped with the app",
     [("NotoSansCJKtc-Bold.otf", 700, "normal", True)]),
    ("LXGW WenKai TC", "narration", ["zh-Hans", "zh-Hant"], "google/fonts ofl/lxgwwenkaitc",
     [("LXGWWenKaiTC-Regular.ttf", 400, "normal", False), ("LXGWWenKaiTC-Bold.ttf", 700, "normal", False)]),
    ("ZCOOL KuaiLe", "sfx", ["zh-Hans"], "google/fonts ofl/zcoolkuaile",
     [("ZCOOLKuaiLe-Regular.ttf", 400, "normal", False)]),
    ("Ma Shan Zheng", "sfx", ["zh-Hans"], "google/fonts ofl/mashanzheng",
     [("MaShanZheng-Regular.ttf", 400, "normal", False)]),
    ("Zhi Mang Xing", "sfx", ["zh-Hans"], "google/fonts ofl/zhimangxing",
     [("ZhiMangXing-Regular.ttf", 400, "normal", False)]),
    ("Noto Sans JP", "dialogue", ["ja"], "google/fonts ofl/notosansjp",
     [("NotoSansJP-Regular.ttf", 400, "normal", False), ("NotoSansJP-Bold.ttf", 700, "normal", False)]),
    ("M PLUS Rounded 1c", "dialogue", ["ja"], "google/fonts ofl/mplusrounded1c",
     [("MPLUSRounded1c-Bold.ttf", 700, "normal", False), ("MPLUSRounded1c-Black.ttf", 900, "normal", False)]),
    ("Zen Kaku Gothic New", "narration", ["ja"], "google/fonts ofl/zenkakugothicnew",
     [("ZenKakuGothicNew-Medium.ttf", 500, "normal", False), ("ZenKakuGothicNew-Bold.ttf", 700, "normal", False)]),
    ("Yuji Syuku", "sfx", ["ja"], "google/fonts ofl/yujisyuku", [("YujiSyuku-Regular.ttf", 400, "normal", False)]),
    ("Dela Gothic One", "sfx", ["ja"], "google/fonts ofl/delagothicone",
     [("DelaGothicOne-Regular.ttf", 400, "normal", False)]),
    ("Noto Sans KR", "dialogue", ["ko"], "google/fonts ofl/notosanskr",
     [("NotoSansKR-Regular.ttf", 400, "normal", False), ("NotoSansKR-Bold.ttf", 700, "normal", False)]),
    ("Nanum Gothic", "narration", ["ko"], "nanum TrueType faces",
     [("NanumGothic-Regular.ttf", 400, "normal", False), ("NanumGothic-Bold.ttf", 700, "normal", False)]),
    ("Do Hyeon", "sfx", ["ko"], "google/fonts ofl/dohyeon", [("DoHyeon-Regular.ttf", 400, "normal", False)]),
    ("Black Han Sans", "sfx", ["ko"], "google/fonts ofl/blackhansans",
     [("BlackHanSans-Regular.ttf", 400, "normal", False)]),
]


def main():
    carried_dir, catalogue_dir, out_index, out_cpp = sys.argv[1:5]
    families = []
    carried = []
    for name, role, languages, source, faces in FAMILIES:
        out_faces = []
        for file, weight, style, is_carried in faces:
            path = os.path.join(carried_dir if is_carried else catalogue_dir, file)
            with open(path, "rb") as f:
                data = f.read()
            out_faces.append({"file": file, "weight": weight, "style": style, "bytes": len(data),
                              "sha256": hashlib.sha256(data).hexdigest(), "bundled": is_carried})
            if is_carried:
                carried.append((file, os.path.abspath(path), len(data), hashlib.sha256(data).hexdigest()))
        families.append({"family": name, "role": role, "languages": languages, "license": "OFL-1.1",
                         "source": source, "faces": out_faces})
    text = json.dumps({"v": 1, "families": families}, indent=1, ensure_ascii=False).replace("\n", "\r\n") + "\r\n"
    with open(out_index, "wb") as f:
        f.write(text.encode("utf-8"))

    lines = ["// Written by builtin_set.py: the carried faces and the font set text, stored whole.",
             '#include "fonts/carried.h"', "", "#include <array>", "", "namespace {"]
    asm = []
    for i, (file, path, size, digest) in enumerate(carried):
        asm.append(f"  .balign 16\\n lurafe_carried_{i}:\\n .incbin \\\"{path}\\\"\\n")
        lines.append(f"// {file}: {size} bytes, SHA-256 {digest}")
    asm.append(f"  .balign 16\\n lurafe_builtin_index:\\n .incbin \\\"{os.path.abspath(out_index)}\\\"\\n")
    lines.append(f"// index.json: {len(text.encode('utf-8'))} bytes, SHA-256 {hashlib.sha256(text.encode('utf-8')).hexdigest()}")
    lines.append('__asm__(".pushsection .rodata, \\"a\\"\\n"')
    for a in asm:
        lines.append(f'        "{a}"')
    lines.append('        ".popsection\\n");')
    for i in range(len(carried)):
        lines.append(f'extern "C" const unsigned char lurafe_carried_{i}[];')
    lines.append('extern "C" const unsigned char lurafe_builtin_index[];')
    lines.append("const std::array<lurafe::fonts::CarriedFile, %d> kFiles{{" % len(carried))
    for i, (file, path, size, digest) in enumerate(carried):
        lines.append(f'    {{"{file}", {{lurafe_carried_{i}, {size}u}}}},')
    lines.append("}};")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("namespace lurafe::fonts {")
    lines.append("std::span<const CarriedFile> carried_files() { return kFiles; }")
    lines.append("std::string_view built_in_index_text() {")
    lines.append(f"  return {{reinterpret_cast<const char*>(lurafe_builtin_index), {len(text.encode('utf-8'))}u}};")
    lines.append("}")
    lines.append("}  // namespace lurafe::fonts")
    new = "\n".join(lines) + "\n"
    old = open(out_cpp).read() if os.path.exists(out_cpp) else None
    if old != new:
        with open(out_cpp, "w") as f:
            f.write(new)


if __name__ == "__main__":
    main()
