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
