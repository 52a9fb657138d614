#!/usr/bin/python3
"""Checks the JSON writer's number and record texts against Python and NumPy.

Input lines (tab separated):
  f64 <hex bits> <text>   the text reads back to the same double, with the digits of repr(float)
  f32 <hex bits> <text>   the text reads back to the same float, with NumPy's unique digits
  rec <keys,comma,separated> <json text>   keys in that order at the top level, compact, re-dumps alike
Prints one line per mismatch and "ok <count>" at the end.
"""
import json
import struct
import sys

import numpy as np


def digits(text):
    """Significant digits of a decimal number text: no sign, point, exponent or leading/trailing zeros."""
    mantissa = text.lower().split("e")[0].lstrip("-").replace(".", "")
    return mantissa.lstrip("0").rstrip("0") or "0"


def main(path):
    bad = 0
    count = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, a, text = line.rstrip("\n").split("\t", 2)
            count += 1
            if kind == "f64":
                value = struct.unpack("<d", bytes.fromhex(a))[0]
                back = float(text)
                if struct.pack("<d", back) != struct.pack("<d", value) or digits(text) != digits(repr(value)):
                    print(f"f64 {a}: {text} vs repr {value!r}")
                    bad += 1
            elif kind == "f32":
                value = np.frombuffer(bytes.fromhex(a), dtype="<f4")[0]
                back = np.float32(float(text))
                ref = np.format_float_scientific(value, unique=True)
                if back.tobytes() != value.tobytes() or digits(text) != digits(ref):
                    print(f"f32 {a}: {text} vs numpy {ref}")
                    bad += 1
            else:
                pairs = json.loads(text, object_pairs_hook=lambda p: p)
                keys = [k for k, _ in pairs]
                if keys != a.split(","):
                    print(f"rec keys {keys} != {a}")
                    bad += 1
                plain = json.loads(text)
                if json.dumps(plain, separators=(",", ":"), ensure_ascii=False) != text:
                    print(f"rec not compact or not canonical: {text}")
                    bad += 1
    print(f"ok {count}" if bad == 0 else f"{bad} bad of {count}")


if __name__ == "__main__":
    main(sys.argv[1])
