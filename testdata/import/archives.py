#!/usr/bin/python3
# Writes the archive fixtures of the import tests into the folder given.
import io, os, subprocess, sys, zipfile
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

def image(fmt, w, h):
    b = io.BytesIO()
    Image.new("RGB", (w, h), (200, 10, 10)).save(b, format=fmt)
    return b.getvalue()

jpg = image("JPEG", 12, 9)
png = image("PNG", 7, 5)

def write_zip(name, members, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
        for n, data in members:
            z.writestr(n, data)

write_zip("junk.cbz", [("__MACOSX/._001.jpg", b"resource fork"), ("__MACOSX/001.jpg", jpg),
                       ("Thumbs.db", b"thumbs"), ("002.JPG", jpg), ("001.jpg", jpg), ("Vol1/", b"")])
write_zip("order.zip", [("p1.jpg", jpg), ("p10.png", png), ("p2.jpg", jpg)])
write_zip("text.zip", [("readme.txt", b"hello"), ("notes.md", b"notes")])
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w") as z:
    z.writestr("001.jpg", jpg)
write_zip("nested.zip", [("volume.cbz", inner.getvalue())])
write_zip("textpage.zip", [("001.png", b"this is no image")])
write_zip("fake.rar", [("001.jpg", jpg)])
# 600 MB of zeros: the declared size is over the member cap.
with zipfile.ZipFile(os.path.join(out, "bomb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("001.png", "w", force_zip64=True) as m:
        block = bytes(1 << 20)
        for _ in range(600):
            m.write(block)
# An encrypted member that is no page, before a page.
src = os.path.join(out, "enc-src")
os.makedirs(src, exist_ok=True)
open(os.path.join(src, "readme.txt"), "wb").write(b"secret")
subprocess.run(["zip", "-q", "-P", "pw", os.path.join(out, "encrypted.zip"), "readme.txt"], cwd=src, check=True)
open(os.path.join(src, "001.jpg"), "wb").write(jpg)
subprocess.run(["zip", "-q", os.path.join(out, "encrypted.zip"), "001.jpg"], cwd=src, check=True)
