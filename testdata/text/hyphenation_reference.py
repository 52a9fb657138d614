#!/usr/bin/python3
"""Hyphenates words with pyphen (an independent implementation of the pattern algorithm).
Arguments: pattern file, word file (one lower-case word a line), then minimum pairs "left:right".
Prints, for each pair in turn and each word, its syllables joined by "-"."""
import sys
import pyphen

words = [w for w in open(sys.argv[2], encoding="utf-8").read().split("\n") if w]
for pair in sys.argv[3:]:
    left, right = (int(x) for x in pair.split(":"))
    dic = pyphen.Pyphen(filename=sys.argv[1], left=left, right=right)
    for word in words:
        print(dic.inserted(word, hyphen="-"))
