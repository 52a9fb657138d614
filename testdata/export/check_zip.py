"""Lists a stored archive as JSON for the tests: per entry the name, method, mode, flag bit 11, CRC check
and the blake2 digest of its bytes; the archive's ZIP64 state from the end records."""
import hashlib
import json
import struct
import sys
import zipfile

path = sys.argv[1]
out = {"entries": []}
with zipfile.ZipFile(path) as z:
    out["testzip"] = z.testzip()
    for info in z.infolist():
        data = z.read(info)
        out["entries"].append({
            "name": info.filename,
            "method": info.compress_type,
            "mode": oct(info.external_attr >> 16),
            "utf8": bool(info.flag_bits & 0x800),
            "size": info.file_size,
            "digest": hashlib.blake2b(data, digest_size=16).hexdigest(),
            "date": list(info.date_time),
        })
raw = open(path, "rb").read()
out["zip64"] = raw.rfind(b"PK\x06\x06") != -1
print(json.dumps(out))
