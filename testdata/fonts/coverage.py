#!/usr/bin/python3
"""Prints, for every font file in the folder given, its family name and the target languages its Unicode
character map covers, as JSON: {"file" or "file#index": {"family": ..., "languages": [...], "weight": ...}}."""
import json
import os
import sys
from fontTools.ttLib import TTCollection, TTFont

LATIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
SAMPLES = [
    ("en", LATIN),
    ("zh-Hans", "这个们说国时对发来还没后爱乐书"),
    ("zh-Hant", "這個們說國時對發來還沒後愛樂書"),
    ("ko", "가나다라마바사아자차카타파하한국어는을를"),
    ("es-419", LATIN + "ÁÉÍÓÚÜÑáéíóúüñ¿¡"),
    ("pt-BR", LATIN + "ÁÂÃÀÇÉÊÍÓÔÕÚáâãàçéêíóôõú"),
    ("fr", LATIN + "ÀÂÆÇÉÈÊËÎÏÔŒÙÛÜŸàâæçéèêëîïôœùûüÿ«»"),
    ("it", LATIN + "ÀÈÉÌÍÎÒÓÙÚàèéìíîòóùú"),
    ("de", LATIN + "ÄÖÜäöüß"),
    ("id", LATIN),
    ("ja", "あいうえおかきくけこアイウエオカキクケコ"),
]

result = {}
folder = sys.argv[1]
def describe(font):
    names = font["name"]
    family = names.getDebugName(16) or names.getDebugName(1)
    # Only Unicode subtables count: a symbol map alone covers nothing.
    cmap = {}
    for sub in font["cmap"].tables:
        if sub.isUnicode() and sub.format != 14:
            cmap.update(sub.cmap)
    langs = [tag for tag, sample in SAMPLES if all(ord(c) in cmap for c in sample)]
    return {"family": family, "languages": langs, "weight": font["OS/2"].usWeightClass}


for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    if name.endswith((".ttf", ".otf")):
        result[name] = describe(TTFont(path, lazy=True))
    elif name.endswith(".ttc"):
        for i, font in enumerate(TTCollection(path, lazy=True).fonts):
            result["%s#%d" % (name, i)] = describe(font)
print(json.dumps(result, ensure_ascii=False, sort_keys=True))
