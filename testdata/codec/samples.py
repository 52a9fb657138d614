#!/usr/bin/python3
# Writes sample images of every format the codec reads into the folder given, each with
# <name>.rgba: the pixels as Pillow decodes them (RGBA, 8 bits), for comparison.
import io, os, subprocess, sys
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

def pattern(mode, w, h):
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 37 + y * 11) % 256, (x * 5 + y * 23) % 256, (x * y) % 256,
                        255 if (x + y) % 7 else (x * 13) % 256)
    return img.convert(mode) if mode != "RGBA" else img

def save(name, img, **kw):
    fmt = kw.pop("format")
    path = os.path.join(out, name)
    img.save(path, format=fmt, **kw)
    with Image.open(path) as back:
        back.seek(0)
        open(path + ".rgba", "wb").write(back.convert("RGBA").tobytes())

save("rgb.png", pattern("RGB", 37, 23), format="PNG")
save("rgba.png", pattern("RGBA", 19, 41), format="PNG")
save("gray.png", pattern("L", 30, 20), format="PNG")
save("gray16.png", pattern("L", 12, 9).point(lambda v: v * 256, "I").convert("I;16"), format="PNG")
save("bilevel.png", pattern("1", 45, 7), format="PNG")
pal = pattern("RGB", 16, 16).convert("P", palette=Image.ADAPTIVE, colors=32)
save("palette.png", pal, format="PNG", transparency=3)
save("gray_alpha.png", pattern("LA", 8, 8), format="PNG")
save("baseline.jpg", pattern("RGB", 64, 48), format="JPEG", quality=90)
save("progressive.jpg", pattern("RGB", 50, 70), format="JPEG", quality=85, progressive=True)
save("gray.jpg", pattern("L", 33, 17), format="JPEG")
save("subsampled.jpg", pattern("RGB", 101, 33), format="JPEG", subsampling=2)
save("opaque.gif", pattern("RGB", 33, 17).convert("P"), format="GIF")
save("transparent.gif", pal, format="GIF", transparency=3, interlace=True)
save("lossy.webp", pattern("RGB", 40, 30), format="WEBP", quality=80)
save("lossless.webp", pattern("RGB", 27, 13), format="WEBP", lossless=True)
save("alpha_lossy.webp", pattern("RGBA", 31, 20), format="WEBP", quality=90)
save("alpha_lossless.webp", pattern("RGBA", 16, 45), format="WEBP", lossless=True)
save("rgb.tif", pattern("RGB", 23, 19), format="TIFF")
save("rgba_lzw.tif", pattern("RGBA", 17, 29), format="TIFF", compression="tiff_lzw")
save("gray.tif", pattern("L", 10, 40), format="TIFF")
# A big-endian TIFF, written by ImageMagick.
be = os.path.join(out, "bigendian.tif")
subprocess.run(["convert", os.path.join(out, "rgb.png"), "-endian", "MSB", be], check=True)
with Image.open(be) as back:
    open(be + ".rgba", "wb").write(back.convert("RGBA").tobytes())
# A CMYK JPEG: size only (colour conversions differ between readers).
pattern("RGB", 21, 34).convert("CMYK").save(os.path.join(out, "cmyk.jpg"), format="JPEG")

# ---- Formats Pillow does not write here: ImageMagick writes them and its decoding is the reference,
# or Python writes them (QOI, farbfeld, OpenEXR) and the written samples are.

def run(*args):
    return subprocess.run(list(args), check=True, stdout=subprocess.PIPE).stdout

def magick_reference(name, index=None):
    path = os.path.join(out, name)
    src = path if index is None else "%s[%d]" % (path, index)
    # ImageMagick reads HDR samples as linear RGB and would encode them on output; the file's values
    # are the reference.
    raw = ["-set", "colorspace", "sRGB"] if name.endswith(".hdr") else []
    open(path + ".rgba", "wb").write(run("convert", src, *raw, "-depth", "8", "rgba:-"))

def magick(src_img, name, *opts, index=None, sixteen=False):
    src = os.path.join(out, "_src_" + name + ".png")
    src_img.save(src)
    path = os.path.join(out, name)
    fmt_prefix = opts[-1] if opts and opts[-1].endswith(":") else ""
    run("convert", src, *[o for o in opts if not o.endswith(":")], fmt_prefix + path)
    os.remove(src)
    magick_reference(name, index)
    if sixteen:
        open(path + ".rgba16", "wb").write(run("convert", path, "-depth", "16", "rgba:-"))

magick(pattern("RGB", 29, 17), "rgb24.bmp", "bmp3:")
magick(pattern("RGBA", 21, 13), "rgba32.bmp", "bmp:")
magick(pattern("RGB", 18, 11), "palette8.bmp", "-type", "palette", "-compress", "none", "bmp3:")
magick(pattern("RGB", 35, 9), "mono.bmp", "-monochrome", "bmp3:")
magick(pattern("RGB", 23, 15), "ascii.pbm", "-monochrome", "-compress", "none", "pbm:")
magick(pattern("RGB", 43, 21), "raw.pbm", "-monochrome", "pbm:")
magick(pattern("L", 17, 12), "ascii.pgm", "-compress", "none", "pgm:")
magick(pattern("L", 16, 11), "raw.pgm", "pgm:")
magick(pattern("L", 16, 11), "depth4.pgm", "-depth", "4", "pgm:")
magick(pattern("RGB", 13, 8), "ascii.ppm", "-compress", "none", "ppm:")
magick(pattern("RGB", 22, 14), "raw.ppm", "ppm:")
magick(pattern("RGB", 9, 7).resize((90, 70)), "raw16.ppm", "-depth", "16", "ppm:", sixteen=True)
magick(pattern("L", 9, 7).resize((40, 30)), "raw16.pgm", "-depth", "16", "pgm:", sixteen=True)
magick(pattern("RGB", 40, 12), "rle.hdr", "hdr:")
magick(pattern("RGB", 5, 6), "flat.hdr", "hdr:")
magick(pattern("RGB", 32, 20), "dxt1.dds", "-define", "dds:compression=dxt1", "-define", "dds:mipmaps=0", "dds:")
magick(pattern("RGBA", 24, 16), "dxt5.dds", "-define", "dds:compression=dxt5", "-define", "dds:mipmaps=0", "dds:")
magick(pattern("RGBA", 13, 7), "plain.dds", "-define", "dds:compression=none", "-define", "dds:mipmaps=2", "dds:")
# Icons: the largest entry is decoded (a bitmap with its mask, or a PNG at 256 pixels).
icon = os.path.join(out, "icon.ico")
big, small = os.path.join(out, "_big.png"), os.path.join(out, "_small.png")
pattern("RGBA", 16, 16).save(small)
pattern("RGBA", 48, 48).save(big)
run("convert", small, big, icon)
magick_reference("icon.ico", 1)
pattern("RGBA", 256, 256).save(big)
run("convert", big, "-define", "icon:auto-resize=256,32", os.path.join(out, "png256.ico"))
magick_reference("png256.ico", 0)
os.remove(big)
os.remove(small)

import struct

def rgba_of(img):
    return img.convert("RGBA").tobytes()

def write_qoi(name, img):
    # Every operation of the format: index, diff, luma, run, RGB and RGBA.
    channels = 4 if img.mode == "RGBA" else 3
    px = list(zip(*[iter(rgba_of(img))] * 4))
    w, h = img.size
    o = bytearray(b"qoif" + struct.pack(">IIBB", w, h, channels, 0))
    index = [(0, 0, 0, 0)] * 64
    prev = (0, 0, 0, 255)
    run_len = 0
    for i, p in enumerate(px):
        if p == prev:
            run_len += 1
            if run_len == 62 or i == len(px) - 1:
                o.append(0xC0 | (run_len - 1)); run_len = 0
            continue
        if run_len:
            o.append(0xC0 | (run_len - 1)); run_len = 0
        slot = (p[0] * 3 + p[1] * 5 + p[2] * 7 + p[3] * 11) % 64
        if index[slot] == p:
            o.append(slot)
        else:
            index[slot] = p
            if p[3] == prev[3]:
                dr, dg, db = [((p[k] - prev[k] + 128) % 256) - 128 for k in range(3)]
                if -2 <= dr <= 1 and -2 <= dg <= 1 and -2 <= db <= 1:
                    o.append(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2))
                elif -32 <= dg <= 31 and -8 <= dr - dg <= 7 and -8 <= db - dg <= 7:
                    o += bytes([0x80 | (dg + 32), (dr - dg + 8) << 4 | (db - dg + 8)])
                else:
                    o += bytes([0xFE, p[0], p[1], p[2]])
            else:
                o += bytes([0xFF, *p])
        prev = p
    o += b"\0" * 7 + b"\1"
    path = os.path.join(out, name)
    open(path, "wb").write(o)
    open(path + ".rgba", "wb").write(rgba_of(img))
    open(path + ".size", "w").write("%d %d" % (w, h))

smooth = Image.new("RGBA", (60, 20))
for y in range(20):
    for x in range(60):
        smooth.putpixel((x, y), (x * 4 % 256, (x + y) % 256, 200 if x < 30 else x % 3, 255 if y < 15 else 90 + x))
write_qoi("smooth.qoi", smooth)
write_qoi("pattern.qoi", pattern("RGB", 31, 27))

def write_farbfeld(name, w, h):
    samples = [((x * 2111 + y * 7) % 65536, (y * 997) % 65536, (x * y * 31) % 65536, 65535 - x * 300)
               for y in range(h) for x in range(w)]
    flat = [v for p in samples for v in p]
    path = os.path.join(out, name)
    open(path, "wb").write(b"farbfeld" + struct.pack(">II", w, h) + struct.pack(">%dH" % len(flat), *flat))
    open(path + ".rgba16", "wb").write(struct.pack(">%dH" % len(flat), *flat))
    open(path + ".rgba", "wb").write(bytes((v * 255 + 32767) // 65535 for v in flat))
    open(path + ".size", "w").write("%d %d" % (w, h))

write_farbfeld("image.ff", 17, 9)

# OpenEXR, uncompressed scan lines of float or half samples, channels in name order as the format asks.
import numpy as np

def write_exr(name, w, h, channels, kind, origin=(0, 0)):
    x0, y0 = origin
    rng = np.random.default_rng(len(name) * 7 + w)
    values = {c: rng.uniform(-0.25, 4.0, size=(h, w)).astype(np.float16 if kind == 1 else np.float32) for c in channels}
    def attr(n, t, v):
        return n.encode() + b"\0" + t.encode() + b"\0" + struct.pack("<i", len(v)) + v
    chlist = b"".join(c.encode() + b"\0" + struct.pack("<iB3xii", kind, 0, 1, 1) for c in sorted(channels)) + b"\0"
    box = struct.pack("<iiii", x0, y0, x0 + w - 1, y0 + h - 1)
    head = b"\x76\x2f\x31\x01" + struct.pack("<I", 2)
    head += attr("channels", "chlist", chlist) + attr("compression", "compression", b"\0")
    head += attr("dataWindow", "box2i", box) + attr("displayWindow", "box2i", box)
    head += attr("lineOrder", "lineOrder", b"\0") + attr("pixelAspectRatio", "float", struct.pack("<f", 1.0))
    head += attr("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0)) + attr("screenWindowWidth", "float", struct.pack("<f", 1.0))
    head += b"\0"
    lines = []
    for y in range(h):
        data = b"".join(values[c][y].tobytes() for c in sorted(channels))
        lines.append(struct.pack("<ii", y0 + y, len(data)) + data)
    table_end = len(head) + 8 * h
    offsets, pos = [], table_end
    for line in lines:
        offsets.append(pos); pos += len(line)
    path = os.path.join(out, name)
    open(path, "wb").write(head + struct.pack("<%dQ" % h, *offsets) + b"".join(lines))
    # The expected floats as the decoder lays them out: R, G, B (grey spread) and A when present.
    grey = "Y" in channels
    order = [("Y" if grey else c) for c in "RGB"] + (["A"] if "A" in channels else [])
    planes = np.stack([values[c].astype(np.float32) for c in order], axis=-1)
    open(path + ".f32", "wb").write(planes.astype("<f4").tobytes())
    open(path + ".size", "w").write("%d %d" % (w, h))
    return path

write_exr("float_rgba.exr", 19, 11, "RGBA", 2)
half = write_exr("half_rgb.exr", 23, 9, "RGB", 1, origin=(-5, 7))
write_exr("grey.exr", 7, 5, "Y", 1)
# The library's own tool rewrites one as tiles, compressed without loss.
tiled = os.path.join(out, "tiled_piz.exr")
run("exrmaketiled", "-z", "piz", "-t", "8", "8", half, tiled)
for ext in (".f32", ".size"):
    open(tiled + ext, "wb").write(open(half + ext, "rb").read())
