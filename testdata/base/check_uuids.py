#!/usr/bin/python3
"""Checks a file of UUIDs, one per line in the order they were issued per thread ("<thread> <uuid>"):
version 7, RFC 9562 variant, timestamps never decreasing within a thread, no duplicates overall, and
the whole set sorted by value has non-decreasing timestamps too."""
import sys
import uuid

def main(path):
    seen = set()
    last = {}
    count = 0
    with open(path) as f:
        for line in f:
            thread, text = line.split()
            u = uuid.UUID(text)
            if str(u) != text:
                return f"not canonical: {text}"
            if u.version != 7:
                return f"version {u.version}: {text}"
            if u.variant != uuid.RFC_4122:
                return f"variant {u.variant}: {text}"
            if text in seen:
                return f"duplicate: {text}"
            seen.add(text)
            ms = u.int >> 80
            if thread in last and u.int <= last[thread]:
                return f"not increasing in thread {thread}: {text}"
            last[thread] = u.int
            count += 1
    ordered = sorted(seen)
    stamps = [uuid.UUID(t).int >> 80 for t in ordered]
    if stamps != sorted(stamps):
        return "timestamps not ordered with the ids"
    print(count)
    return None

if __name__ == "__main__":
    err = main(sys.argv[1])
    if err:
        print(err, file=sys.stderr)
        sys.exit(1)
