#!/usr/bin/env python3
"""Checks every document `kestrel scan --json` writes against the schema in
doc/: each disc given (its main feature, or TITLE after a colon), and the
documents of failures.  Documents the schema must refuse are tried too, so
that a schema that takes anything cannot pass.

usage: scan_schema.py SCHEMA TOOL DISC[:TITLE]... -- FAILING_DISC[:TITLE]...
"""
import copy
import json
import sys

from json_documents import checked_document, validator_for


def main():
    schema_path, tool, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    split = rest.index("--")
    discs, failing = rest[:split], rest[split + 1:]
    schema = json.load(open(schema_path))
    validator = validator_for(schema)

    def document(given, status):
        args = given.rsplit(":", 1) if ":" in given else [given]
        return checked_document(validator, tool, "scan", ["-q", *args], status)

    subtitles = 0
    for given in discs:
        doc = document(given, 0)
        if "subpicture_streams" not in doc:
            sys.exit(f"{given}: not a scan's document")
        subtitles += sum(s["count"] for s in doc["subpicture_streams"])
        for broken in (lambda d: d.pop("version"), lambda d: d.update(title=0),
                       lambda d: d["subpicture_streams"].append({"number": 1}),
                       lambda d: d["subpicture_streams"][0]["subtitles"].append(
                           {"start": -1, "end": None, "forced": False})
                       if d["subpicture_streams"] else d.update(extra=1)):
            bad = copy.deepcopy(doc)
            broken(bad)
            if validator.is_valid(bad):
                sys.exit(f"{given}: the schema takes a broken document")
    if subtitles == 0:
        sys.exit("no subtitle was found on any disc: the check checked nothing")
    for given in failing:
        doc = document(given, 1)
        if set(doc) != {"version", "disc", "error"}:
            sys.exit(f"{given}: not a failure's document: {doc}")
    print(f"{len(discs)} scans' documents ({subtitles} subtitles) and {len(failing)} "
          "failures' valid")


if __name__ == "__main__":
    main()
