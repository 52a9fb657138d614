#!/usr/bin/python3
"""Prints the header fields of a project state file as JSON, parsed independently of the C++ code."""
import json
import struct
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
magic, version, length = struct.unpack_from("<8sIQ", data, 0)
digest = data[20:52]
payload = data[52:]
# The payload's first fields: record revision, document id (revision + 16 bytes), revision (varint).
rec_rev = payload[0]
doc_rev = payload[1]
document = payload[2:18]
print(json.dumps({
    "magic": magic.decode("ascii"),
    "version": version,
    "length": length,
    "file_size": len(data),
    "digest": digest.hex(),
    "record_revision": rec_rev,
    "document_revision": doc_rev,
    "document": document.hex(),
}))
