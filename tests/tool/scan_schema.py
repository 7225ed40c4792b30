#!/usr/bin/env python3
"""Checks every document `kestrel scan --json` writes against the schema in
doc/: each disc given (its main feature, or TITLE after a colon), and the
documents of failures.  Documents the schema must refuse are tried too, so
that a schema that takes anything cannot pass.

usage: scan_schema.py SCHEMA TOOL DISC[:TITLE]... -- FAILING_DISC[:TITLE]...
"""
import copy
import json
import subprocess
import sys

import jsonschema


def main():
    schema_path, tool, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    split = rest.index("--")
    discs, failing = rest[:split], rest[split + 1:]
    schema = json.load(open(schema_path))
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    def document(spec, status):
        args = spec.rsplit(":", 1) if ":" in spec else [spec]
        run = subprocess.run([tool, "scan", "--json", "-q", *args], capture_output=True,
                             text=True)
        if run.returncode != status:
            sys.exit(f"kestrel scan --json {spec}: status {run.returncode}, not {status}\n"
                     f"{run.stderr}")
        doc = json.loads(run.stdout)
        error = jsonschema.exceptions.best_match(validator.iter_errors(doc))
        if error is not None:
            while error.context:
                error = jsonschema.exceptions.best_match(error.context)
            sys.exit(f"{spec}: not valid at {list(error.absolute_path)}: {error.message[:300]}")
        return doc

    subtitles = 0
    for spec in discs:
        doc = document(spec, 0)
        if "subpicture_streams" not in doc:
            sys.exit(f"{spec}: not a scan's document")
        subtitles += sum(s["count"] for s in doc["subpicture_streams"])
        for broken in (lambda d: d.pop("version"), lambda d: d.update(title=0),
                       lambda d: d["subpicture_streams"].append({"number": 1}),
                       lambda d: d["subpicture_streams"][0]["subtitles"].append(
                           {"start": -1, "end": None, "forced": False})
                       if d["subpicture_streams"] else d.update(extra=1)):
            bad = copy.deepcopy(doc)
            broken(bad)
            if validator.is_valid(bad):
                sys.exit(f"{spec}: the schema takes a broken document")
    if subtitles == 0:
        sys.exit("no subtitle was found on any disc: the check checked nothing")
    for spec in failing:
        doc = document(spec, 1)
        if set(doc) != {"version", "disc", "error"}:
            sys.exit(f"{spec}: not a failure's document: {doc}")
    print(f"{len(discs)} scans' documents ({subtitles} subtitles) and {len(failing)} "
          "failures' valid")


if __name__ == "__main__":
    main()
