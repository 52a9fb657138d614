#!/usr/bin/python3
# Writes the archive fixtures of the import tests into the folder given.
import io, os, struct, subprocess, sys, zipfile, zlib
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
# Hostile volumes, written only when asked for: deflated runs of zeros, each stream made once and
# shared by the members, in a ZIP written by hand so a member may declare what it does not hold.
def deflated(prefix, zeros):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = [c.compress(prefix)]
    crc = zlib.crc32(prefix)
    block = bytes(1 << 20)
    for _ in range(zeros >> 20):
        out.append(c.compress(block))
        crc = zlib.crc32(block, crc)
    out.append(c.flush())
    return b"".join(out), crc, len(prefix) + zeros

def raw_zip(name, members):
    """members: (name, deflated bytes, crc, declared size)"""
    body, central = bytearray(), bytearray()
    for n, data, crc, size in members:
        n = n.encode()
        head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(data), size, len(n), 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(data), size,
                               len(n), 0, 0, 0, 0, 0, len(body)) + n
        body += head + n + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(body), 0)
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes(body + central + end))

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
if "--hostile" in sys.argv:
    # 20 members of 500 MiB zeros named as pages: 10 GB that start like no image.
    zeros = deflated(b"", 500 << 20)
    raw_zip("zeros.cbz", [("%03d.png" % i,) + zeros for i in range(1, 21)])
    # Members that start like a PNG and go on with zeros, each declaring its real 100 MiB.
    png_zeros = deflated(PNG_SIGNATURE, 100 << 20)
    raw_zip("pngzeros.cbz", [("%03d.png" % i,) + png_zeros for i in range(1, 6)])
    # One member that declares 1 MiB and inflates to 300 MiB.
    data, crc, _ = deflated(PNG_SIGNATURE, 300 << 20)
    raw_zip("liar.cbz", [("001.png", data, crc, 1 << 20)])
    sys.exit(0)
# 600 MB of zeros: the declared size is over the member cap. Written only when asked for (it takes
# a while).
if "--bomb" in sys.argv:
    with zipfile.ZipFile(os.path.join(out, "bomb.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("001.png", "w", force_zip64=True) as m:
            block = bytes(1 << 20)
            for _ in range(600):
                m.write(block)
    sys.exit(0)
# An encrypted member that is no page, before a page.
src = os.path.join(out, "enc-src")
os.makedirs(src, exist_ok=True)
open(os.path.join(src, "readme.txt"), "wb").write(b"secret")
subprocess.run(["zip", "-q", "-P", "pw", os.path.join(out, "encrypted.zip"), "readme.txt"], cwd=src, check=True)
open(os.path.join(src, "001.jpg"), "wb").write(jpg)
subprocess.run(["zip", "-q", os.path.join(out, "encrypted.zip"), "001.jpg"], cwd=src, check=True)

# Stored RAR 4 and RAR 5 archives, whole and split.
rar = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rar.py")
for n, data in (("p.jpg", jpg), ("p.png", png), ("t.txt", b"text")):
    open(os.path.join(src, n), "wb").write(data)
for v in ("4", "5"):
    members = ["Vol/p10.jpg=" + os.path.join(src, "p.jpg"), "Vol/=", "p2.png=" + os.path.join(src, "p.png"),
               "readme.txt=" + os.path.join(src, "t.txt"), "__MACOSX/p1.jpg=" + os.path.join(src, "p.jpg"),
               "Vol/p1.jpg=" + os.path.join(src, "p.jpg")]
    subprocess.run(["/usr/bin/python3", rar, v, os.path.join(out, "pages%s.rar" % v)] + members, check=True)
    subprocess.run(["/usr/bin/python3", rar, v, os.path.join(out, "text%s.rar" % v),
                    "readme.txt=" + os.path.join(src, "t.txt")], check=True)
    subprocess.run(["/usr/bin/python3", rar, v, os.path.join(out, "split%s.rar" % v), "--split",
                    "p1.jpg=" + os.path.join(src, "p.jpg"), "p2.jpg=" + os.path.join(src, "p.jpg")], check=True)
