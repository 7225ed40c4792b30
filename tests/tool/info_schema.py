#!/usr/bin/env python3
"""Installs a build into a scratch prefix and checks every document the
installed kestrel writes with `info --json` against the installed schema:
each test disc (image and directory), the documents of failures, and
each line of a catalogue of them all.  A
document the schema must refuse is tried too, so that a schema that takes
anything cannot pass.

usage: info_schema.py BUILD_DIR DISC... -- FAILING_DISC...
"""
import copy
import json
import pathlib
import subprocess
import sys
import tempfile

from json_documents import checked_document, validator_for


def main():
    build, rest = sys.argv[1], sys.argv[2:]
    split = rest.index("--")
    discs, failing = rest[:split], rest[split + 1:]
    with tempfile.TemporaryDirectory() as scratch:
        prefix = pathlib.Path(scratch)
        subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                       stdout=subprocess.DEVNULL)
        schemas = list(prefix.glob("share/kestrel/kestrel-info.schema.json"))
        if len(schemas) != 1:
            sys.exit("the schema is not installed as share/kestrel/kestrel-info.schema.json")
        schema = json.loads(schemas[0].read_text())
        validator = validator_for(schema)
        tool = str(prefix / "bin" / "kestrel")

        def document(args, status):
            return checked_document(validator, tool, "info", args, status)

        for disc in discs:
            doc = document([disc], 0)
            if doc["version"] != "kestrel-info/2" or "titles" not in doc:
                sys.exit(f"{disc}: not a disc's document")
            # What the schema must refuse: a member left out, a member of a
            # type it does not have.
            for broken in (lambda d: d.pop("version"), lambda d: d.update(regions="all"),
                           lambda d: d["titles"][0].update(cells={"1": 2})):
                bad = copy.deepcopy(doc)
                broken(bad)
                if validator.is_valid(bad):
                    sys.exit(f"{disc}: the schema takes a broken document")
        for disc in failing:
            doc = document([disc], 1)
            if set(doc) != {"version", "disc", "error"} or doc["disc"] != disc:
                sys.exit(f"{disc}: not a failure's document: {doc}")
        doc = document([discs[0], "--title", "99"], 1)
        if not doc["error"]["message"].startswith("there is no title 99"):
            sys.exit(f"--title 99: {doc}")
        # A catalogue of every disc and failure: one valid document a line,
        # in the order given.
        # (Given with --from, a list of one disc is a catalogue too.)
        named = [*discs, *failing]
        listed = prefix / "discs.txt"
        listed.write_text("".join(f"{disc}\n" for disc in named))
        run = subprocess.run([tool, "info", "--json", "-j", "3", "--from", str(listed)],
                             capture_output=True, text=True)
        lines = run.stdout.splitlines()
        if run.returncode != (1 if failing else 0) or len(lines) != len(named):
            sys.exit(f"catalogue: status {run.returncode}, {len(lines)} lines for {len(named)}")
        for disc, line in zip(named, lines):
            doc = json.loads(line)
            if doc["disc"] != disc or not validator.is_valid(doc):
                sys.exit(f"catalogue: the line of {disc} is not its valid document")
    print(f"{len(discs)} discs' documents and {len(failing) + 1} failures' valid")


if __name__ == "__main__":
    main()
