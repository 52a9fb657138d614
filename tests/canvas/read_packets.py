#!/usr/bin/python3
"""Reads frame manifest and resource packets as the canvas does, from the format tables alone.

Usage: read_packets.py [--json] [--resource] FILE...
  Each file holds one packet; its kind is taken from its magic, or with --resource it must be a
  resource packet.

Prints one dump per packet: "name value" lines in field order (floats as the hex of their raw bits, so
negative zero is seen; ids and byte strings as hex; "end" is the offset where the packet's last field
ended). With --json it prints one JSON object per packet instead.
A packet that does not read prints "error <kind> <detail>" and the exit status is 2:
  decode      the packet ends early or holds a value the tables do not allow
  magic       the first eight bytes are not the expected magic
  version     the version is not the supported one (the version read follows)
Bytes after the last field are ignored.
"""

import json
import struct
import sys

MANIFEST_MAGIC = b"QVMMANF\x00"
RESOURCE_MAGIC = b"QVMRSRC\x00"
MANIFEST_VERSION = 4
RESOURCE_VERSION = 3


class DecodeError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise DecodeError("packet ends early")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def uleb(self, bits):
        value = 0
        shift = 0
        max_bytes = (bits + 6) // 7
        for _ in range(max_bytes):
            b = self.take(1)[0]
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                if value >= 1 << bits:
                    raise DecodeError("number out of range")
                return value
        raise DecodeError("number too long")

    def u16(self):
        return self.uleb(16)

    def u32(self):
        return self.uleb(32)

    def u64(self):
        return self.uleb(64)

    def i32(self):
        n = self.u32()
        return (n >> 1) ^ -(n & 1)

    def i16(self):
        n = self.u16()
        return (n >> 1) ^ -(n & 1)

    def f32(self):
        return struct.unpack("<I", self.take(4))[0]

    def f64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def byte(self):
        return self.take(1)[0]

    def boolean(self):
        b = self.byte()
        if b > 1:
            raise DecodeError("boolean out of range")
        return b == 1

    def variant(self, count):
        v = self.u64()
        if v >= count:
            raise DecodeError("unknown variant")
        return v

    def count(self):
        return self.u64()

    def byte_string(self):
        return self.take(self.count())

    def text(self):
        try:
            return self.byte_string().decode("utf-8")
        except UnicodeDecodeError:
            raise DecodeError("text is not UTF-8")


def f32s(r, n):
    return ["%08x" % r.f32() for _ in range(n)]


def f64s(r, n):
    return ["%016x" % r.f64() for _ in range(n)]


def read_glyph_run(r):
    run = {"item": "glyph_run"}
    run["font"] = r.take(32).hex()
    run["font_index"] = r.u32()
    run["font_size"] = f32s(r, 1)[0]
    run["normalized_coords"] = [r.i16() for _ in range(r.count())]
    run["transform"] = f64s(r, 6)
    run["glyph_transform"] = f64s(r, 6) if r.boolean() else None
    run["hint"] = r.boolean()
    run["embolden"] = f32s(r, 2)
    run["color"] = list(r.take(4))
    glyphs = []
    for _ in range(r.count()):
        gid = r.u32()
        glyphs.append([gid] + f32s(r, 2))
    run["glyphs"] = glyphs
    return run


PATH_COORDS = {0: 2, 1: 2, 2: 4, 3: 6, 4: 0}


def read_path(r):
    path = {"item": "path"}
    fill = r.byte()
    if fill > 1:
        raise DecodeError("unknown fill rule")
    path["fill"] = fill
    path["transform"] = f64s(r, 6)
    path["color"] = list(r.take(4))
    elements = []
    for _ in range(r.count()):
        verb = r.byte()
        if verb not in PATH_COORDS:
            raise DecodeError("unknown path element")
        elements.append([verb] + f64s(r, PATH_COORDS[verb]))
    path["elements"] = elements
    return path


def read_layer(r):
    layer = {}
    layer["id"] = r.take(16).hex()
    layer["geometry"] = [f64s(r, 2) for _ in range(r.count())]
    layer["bounds"] = f32s(r, 4)
    layer["local_bounds"] = f32s(r, 4)
    layer["visible"] = r.boolean()
    layer["opacity"] = f32s(r, 1)[0]
    kind = r.byte()
    if kind > 1:
        raise DecodeError("unknown layer kind")
    layer["kind"] = kind
    layer["placement"] = f64s(r, 6)
    if r.variant(2) == 0:
        content = {"content": "raster", "source": r.take(32).hex(), "width": r.u32(), "height": r.u32()}
        content["tiles"] = [[r.u32() for _ in range(8)] for _ in range(r.count())]
    else:
        items = []
        for _ in range(r.count()):
            items.append(read_glyph_run(r) if r.variant(2) == 0 else read_path(r))
        content = {"content": "vector", "items": items}
    layer["content"] = content
    layer["element_frame"] = f32s(r, 5) if r.boolean() else None
    return layer


def read_manifest(data):
    r = Reader(data)
    magic = r.take(8)
    version = r.u16()
    m = {"packet": "manifest", "version": version}
    m["serial"] = r.u64()
    m["page"] = r.take(16).hex()
    m["width"] = r.u32()
    m["height"] = r.u32()
    m["origin"] = [r.i32(), r.i32()]
    m["normalization"] = f64s(r, 6)
    m["layers"] = [read_layer(r) for _ in range(r.count())]
    refs = []
    for _ in range(r.count()):
        ref = {"id": r.take(32).hex()}
        ref["dimensions"] = [r.u32(), r.u32()] if r.boolean() else None
        ref["byte_length"] = r.u64()
        refs.append(ref)
    m["resources"] = refs
    m["end"] = r.pos
    return magic, version, m


def read_resource(data):
    r = Reader(data)
    magic = r.take(8)
    version = r.u16()
    res = {"packet": "resource", "version": version}
    if r.variant(2) == 0:
        res["resource"] = "font"
        res["id"] = r.take(32).hex()
        res["bytes"] = r.byte_string().hex()
    else:
        res["resource"] = "encoded_raster"
        res["id"] = r.take(32).hex()
        res["width"] = r.u32()
        res["height"] = r.u32()
        res["media_type"] = r.text()
        res["bytes"] = r.byte_string().hex()
    res["end"] = r.pos
    return magic, version, res


def read_packet(data):
    """Returns (result, error): error is None or (kind, detail)."""
    is_resource = data[:8] == RESOURCE_MAGIC
    try:
        magic, version, out = (read_resource if is_resource else read_manifest)(data)
    except DecodeError as e:
        return None, ("decode", str(e))
    if is_resource:
        if version != RESOURCE_VERSION:
            return None, ("version", str(version))
    else:
        if magic != MANIFEST_MAGIC:
            return None, ("magic", "prepared frame manifest magic does not match")
        if version != MANIFEST_VERSION:
            return None, ("version", str(version))
    return out, None


def read_resource_packet(data):
    """Reads a packet that must be a resource packet (a manifest's magic is refused)."""
    try:
        magic, version, out = read_resource(data)
    except DecodeError as e:
        return None, ("decode", str(e))
    if magic != RESOURCE_MAGIC:
        return None, ("magic", "prepared resource magic does not match")
    if version != RESOURCE_VERSION:
        return None, ("version", str(version))
    return out, None


def dump(value, prefix, lines):
    if isinstance(value, dict):
        for k, v in value.items():
            dump(v, prefix + "." + k if prefix else k, lines)
    elif isinstance(value, list) and any(isinstance(v, (dict, list)) for v in value):
        lines.append("%s %d" % (prefix, len(value)))
        for i, v in enumerate(value):
            dump(v, "%s[%d]" % (prefix, i), lines)
    elif isinstance(value, list):
        lines.append("%s %s" % (prefix, " ".join(str(v) for v in value) if value else "-"))
    elif value is None:
        lines.append("%s none" % prefix)
    elif isinstance(value, bool):
        lines.append("%s %d" % (prefix, 1 if value else 0))
    else:
        lines.append("%s %s" % (prefix, value))


def main(argv):
    as_json = False
    resource_only = False
    files = []
    for a in argv[1:]:
        if a == "--json":
            as_json = True
        elif a == "--resource":
            resource_only = True
        else:
            files.append(a)
    status = 0
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        out, err = (read_resource_packet if resource_only else read_packet)(data)
        if err:
            print("error %s %s" % err)
            status = 2
            continue
        if as_json:
            print(json.dumps(out))
        else:
            lines = []
            dump(out, "", lines)
            print("\n".join(lines))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
