#!/usr/bin/python3
"""Checks bubble partitions with shapely: the pieces' areas add up to the outline's, no two pieces
overlap, and each anchor lies in (or on) its own piece. Reads JSON cases on stdin; prints one line of
findings per case ("ok" when none)."""
import json
import sys

from shapely.geometry import Point, Polygon


def main():
    for case in json.load(sys.stdin):
        outline = Polygon(case["outline"])
        pieces = [Polygon(p) for p in case["pieces"]]
        problems = []
        total = sum(p.area for p in pieces)
        if abs(total - outline.area) > 1e-3 * outline.area:
            problems.append("areas %.3f of %.3f" % (total, outline.area))
        for i in range(len(pieces)):
            for j in range(i + 1, len(pieces)):
                overlap = pieces[i].intersection(pieces[j]).area
                if overlap > 1e-4 * outline.area:
                    problems.append("pieces %d and %d overlap by %.3f" % (i, j, overlap))
        for i, (x, y) in enumerate(case["anchors"]):
            if pieces[i].distance(Point(x, y)) > 1e-3:
                problems.append("anchor %d outside its piece" % i)
        print("; ".join(problems) if problems else "ok")


if __name__ == "__main__":
    main()
