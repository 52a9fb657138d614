#!/usr/bin/python3
# A small writer of stored (uncompressed) RAR 4 and RAR 5 archives for the import tests:
#   rar.py 4|5 OUT [--split] NAME=FILE ...   (a NAME ending in / is a directory)
# --split marks the archive as one volume of several, its last member continued in the next volume.
import struct, sys, zlib

def crc16(b):
    return zlib.crc32(b) & 0xFFFF

def rar4(members, split):
    out = bytearray(b"Rar!\x1a\x07\x00")
    main = struct.pack("<BHH", 0x73, 0x0001 if split else 0, 13) + b"\0" * 6
    out += struct.pack("<H", crc16(main)) + main
    for i, (name, data, is_dir) in enumerate(members):
        n = name.encode()
        flags = 0x8000 | (0x00E0 if is_dir else 0)
        packed = data
        if split and i == len(members) - 1:
            flags |= 0x0002
            packed = data[: len(data) // 2]  # the rest is in the next volume
        body = struct.pack("<BHHIIBIIBBHI", 0x74, flags, 32 + len(n), len(packed), len(data), 3,
                           zlib.crc32(data), 0x5A210000, 20, 0x30, len(n), 0o40755 if is_dir else 0o100644) + n
        out += struct.pack("<H", crc16(body)) + body + packed
    if not split:
        end = struct.pack("<BHH", 0x7B, 0x4000, 7)
        out += struct.pack("<H", crc16(end)) + end
    return bytes(out)

def vint(v):
    b = bytearray()
    while True:
        byte = v & 0x7F
        v >>= 7
        if v:
            b.append(byte | 0x80)
        else:
            b.append(byte)
            return bytes(b)

def block5(body):
    size = vint(len(body))
    return struct.pack("<I", zlib.crc32(size + body)) + size + body

def rar5(members, split):
    out = bytearray(b"Rar!\x1a\x07\x01\x00")
    out += block5(vint(1) + vint(0) + vint(0x0001 if split else 0))
    for i, (name, data, is_dir) in enumerate(members):
        n = name.rstrip("/").encode()
        hflags = 0x0002
        packed = data
        if split and i == len(members) - 1:
            hflags |= 0x0010
            packed = data[: len(data) // 2]  # the rest is in the next volume
        fflags = 0x0001 if is_dir else 0x0004
        body = vint(2) + vint(hflags) + vint(len(packed)) + vint(fflags) + vint(len(data))
        body += vint(0o40755 if is_dir else 0o100644)
        if not is_dir:
            body += struct.pack("<I", zlib.crc32(data))
        body += vint(0) + vint(1) + vint(len(n)) + n
        out += block5(body) + packed
    if not split:
        out += block5(vint(5) + vint(0) + vint(0))
    return bytes(out)

version, path = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
split = "--split" in args
members = []
for a in args:
    if a == "--split":
        continue
    name, _, src = a.partition("=")
    is_dir = name.endswith("/")
    members.append((name, b"" if is_dir else open(src, "rb").read(), is_dir))
open(path, "wb").write(rar4(members, split) if version == "4" else rar5(members, split))
