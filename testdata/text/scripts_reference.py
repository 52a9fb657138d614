#!/usr/bin/python3
"""Prints the expected script code of every code point as ranges "first last code", read from the Unicode
Character Database: the Script property (Scripts.txt) with its ISO 15924 aliases
(PropertyValueAliases.txt). Bopomofo, Hiragana and Katakana count as Han; Common and Inherited print "-";
code points that Scripts.txt does not list are Unknown (Zzzz)."""
import re

UCD = "/usr/share/unicode/"
aliases = {}
for line in open(UCD + "PropertyValueAliases.txt", encoding="utf-8"):
    parts = [p.strip() for p in line.split("#")[0].split(";")]
    if len(parts) >= 3 and parts[0] == "sc":
        aliases[parts[2]] = parts[1]
code = ["Zzzz"] * 0x110000
for line in open(UCD + "Scripts.txt", encoding="utf-8"):
    line = line.split("#")[0].strip()
    if not line:
        continue
    cps, script = [p.strip() for p in line.split(";")]
    first, _, last = cps.partition("..")
    short = aliases[script]
    if short in ("Bopo", "Hira", "Kana"):
        short = "Hani"
    if short in ("Zyyy", "Zinh"):
        short = "-"
    for cp in range(int(first, 16), int(last or first, 16) + 1):
        code[cp] = short
start = 0
for cp in range(1, 0x110001):
    if cp == 0x110000 or code[cp] != code[start]:
        print("%x %x %s" % (start, cp - 1, code[start]))
        start = cp
