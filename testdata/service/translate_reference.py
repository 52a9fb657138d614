#!/usr/bin/python3
"""The translate request part and the lettering case as Python writes them, for the translation tests.

stdin: {"terms": [[source, target], ...] (glossary terms then characters, in the order they count),
"context": [...], "notes": "...", "lines": [{"source", "current"?}], "texts": [...]}.
stdout: {"request": the request part's text, "upper": [text.upper() for each of "texts"]}.
"""
import json
import sys

spec = json.load(sys.stdin)
terms = {}
for source, target in spec["terms"]:
    source, target = source.strip(), target.strip()
    if source and target and source not in terms and len(terms) < 200:
        terms[source] = target
glossary = [{"source": s, "target": terms[s]} for s in sorted(terms, key=lambda s: s.encode("utf-8"))]
lines = []
for i, line in enumerate(spec["lines"]):
    entry = {"id": str(i + 1), "source": line["source"]}
    if line.get("current") is not None:
        entry["current"] = line["current"]
    lines.append(entry)
request = {"glossary": glossary, "context": spec["context"], "notes": spec["notes"], "lines": lines}
json.dump({"request": json.dumps(request, separators=(",", ":"), ensure_ascii=False),
           "upper": [t.strip().upper() for t in spec["texts"]]}, sys.stdout, ensure_ascii=False)
