"""Checks an exported JPEG against the fixed layout: segment order, JFIF 1.02 with density 0/1/1, three
components 1/2/3 sampled 1x1 on tables 0/1/1, quantisation tables from the example tables at quality 90,
and the four example Huffman tables. Prints "ok" or the first difference."""
import struct
import sys

LUMA = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
        14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
          47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,
          7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
          39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
DC_LUMA_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_CHROMA_BITS = [0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0]
AC_LUMA_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_CHROMA_BITS = [0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77]


def scaled(table, quality=90):
    scale = 200 - 2 * quality
    return [min(255, max(1, (v * scale + 50) // 100)) for v in table]


def main(path, width, height):
    data = open(path, "rb").read()
    fail = lambda m: (print(m), sys.exit(0))
    if data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9":
        fail("no SOI/EOI")
    pos, order, segs = 2, [], []
    while True:
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        body = data[pos + 4:pos + 2 + length]
        order.append(marker)
        segs.append(body)
        pos += 2 + length
        if marker == 0xDA:
            break
    names = {0xE0: "APP0", 0xC0: "SOF0", 0xDB: "DQT", 0xC4: "DHT", 0xDA: "SOS"}
    got = [names.get(m, hex(m)) for m in order]
    want = ["APP0", "SOF0", "DQT", "DQT", "DHT", "DHT", "DHT", "DHT", "SOS"]
    if got != want:
        fail(f"segment order {got}")
    app0 = segs[0]
    if app0 != b"JFIF\x00\x01\x02\x00\x00\x01\x00\x01\x00\x00":
        fail(f"APP0 {app0!r}")
    sof = segs[1]
    p, h, w, n = struct.unpack(">BHHB", sof[:6])
    if (p, h, w, n) != (8, height, width, 3):
        fail(f"SOF0 {(p, h, w, n)}")
    comps = [tuple(sof[6 + 3 * i:9 + 3 * i]) for i in range(3)]
    if comps != [(1, 0x11, 0), (2, 0x11, 1), (3, 0x11, 1)]:
        fail(f"components {comps}")
    for i, (seg, table) in enumerate(((segs[2], LUMA), (segs[3], CHROMA))):
        if seg[0] != i:
            fail(f"DQT id {seg[0]}")
        values = list(seg[1:65])
        want_q = scaled(table)
        natural = [0] * 64
        for k, z in enumerate(ZIGZAG):
            natural[z] = values[k]
        if natural != want_q:
            fail(f"DQT {i} {natural}")
    dht = [(s[0], list(s[1:17])) for s in segs[4:8]]
    if dht != [(0x00, DC_LUMA_BITS), (0x10, AC_LUMA_BITS), (0x01, DC_CHROMA_BITS), (0x11, AC_CHROMA_BITS)]:
        fail(f"DHT {dht}")
    sos = segs[8]
    if list(sos) != [3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]:
        fail(f"SOS {list(sos)}")
    print("ok")


main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
