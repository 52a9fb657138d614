#!/usr/bin/python3
"""Hyphenates words with pyphen (an independent implementation of the pattern algorithm).
Arguments: pattern file, left minimum, right minimum, word file (one lower-case word a line).
Prints, for each word, its syllables joined by "-"."""
import sys
import pyphen

dic = pyphen.Pyphen(filename=sys.argv[1], left=int(sys.argv[2]), right=int(sys.argv[3]))
for word in open(sys.argv[4], encoding="utf-8").read().split("\n"):
    if word:
        print(dic.inserted(word, hyphen="-"))
