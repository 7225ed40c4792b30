"""Catalogues disc images into JSON Lines, one disc a line, with a pool of
processes (each opens its own discs: a Disc is one thread's):

    /usr/bin/python3 catalogue.py FOLDER_OR_IMAGE... [-o catalogue.jsonl] [-j 4]

A folder is searched for *.iso images and for folders holding VIDEO_TS.
A disc that cannot be read gets a line with its error, and the rest go on."""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import sys
from pathlib import Path
from typing import Any, Dict, Iterable, List

import kestrel


def discs_in(paths: Iterable[str]) -> List[str]:
    found: List[str] = []
    for name in paths:
        path = Path(name)
        if path.is_dir() and not (path / "VIDEO_TS").is_dir():
            found += sorted(str(p) for p in path.rglob("*.iso"))
            found += sorted(str(p.parent) for p in path.rglob("VIDEO_TS") if p.is_dir())
        else:
            found.append(str(path))
    return found


def describe(path: str) -> Dict[str, Any]:
    try:
        with kestrel.open(path) as disc:
            feature = disc.main_feature
            return {
                "disc": path,
                "disc_id": disc.disc_id,
                "volume_label": disc.volume_label,
                "size": disc.size,
                "main_feature": feature.title.number if feature.title else None,
                "main_feature_rule": feature.rule,
                "titles": [
                    {
                        "number": t.number,
                        "seconds": str(t.duration) if t.duration is not None else None,
                        "chapters": len(t.chapters),
                        "audio": [a.language_iso639_2 for a in t.audio],
                        "subpictures": [s.language_iso639_2 for s in t.subpictures],
                    }
                    for t in disc.titles
                ],
            }
    except kestrel.Error as e:
        return {"disc": path, "error": str(e)}


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="+")
    parser.add_argument("-o", "--output", default="-")
    parser.add_argument("-j", "--jobs", type=int, default=None)
    args = parser.parse_args(argv)
    out = sys.stdout if args.output == "-" else open(args.output, "w", encoding="utf-8")
    failed = 0
    with out, concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        for line in pool.map(describe, discs_in(args.paths)):
            failed += "error" in line
            out.write(json.dumps(line) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
