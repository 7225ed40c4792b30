"""Catalogues disc images into JSON Lines, one disc a line, with a pool of
processes (each opens its own discs: a Disc is one thread's):

    /usr/bin/python3 catalogue.py FOLDER_OR_IMAGE... [-o catalogue.jsonl] [-j 4]

or with Dask's distributed scheduler, for discs on many machines: a cluster
already running (its scheduler's address; every worker imports kestrel and
sees the discs under the same paths), or a local one of -j worker processes:

    /usr/bin/python3 catalogue.py --dask tcp://scheduler:8786 FOLDER_OR_IMAGE...
    /usr/bin/python3 catalogue.py --dask local -j 4 FOLDER_OR_IMAGE...

A folder is searched for *.iso images and for folders holding VIDEO_TS.
A disc that cannot be read gets a line with its error, and the rest go on.
The lines come in the order of the discs, whichever way they were made."""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import sys
import tempfile
from pathlib import Path
from typing import Any, Dict, Iterable, Iterator, List, Optional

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


def with_processes(discs: List[str], jobs: Optional[int]) -> Iterator[Dict[str, Any]]:
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        yield from pool.map(describe, discs)


def with_dask(discs: List[str], scheduler: str, jobs: Optional[int]) -> Iterator[Dict[str, Any]]:
    # Imported here: the process pool needs no Dask.
    from dask.distributed import Client, LocalCluster

    if scheduler != "local":
        with Client(scheduler) as client:
            yield from client.gather(client.map(describe, discs, pure=False))
        return
    # Worker processes, one thread each (a Disc is one thread's, and the
    # reading releases the GIL anyway); no dashboard, and the workers'
    # scratch space in a folder of ours, not in the current one.
    with tempfile.TemporaryDirectory(prefix="kestrel-dask-") as scratch, LocalCluster(
        n_workers=jobs or os.cpu_count() or 1,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        local_directory=scratch,
    ) as cluster, Client(cluster) as client:
        yield from client.gather(client.map(describe, discs, pure=False))


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="+")
    parser.add_argument("-o", "--output", default="-")
    parser.add_argument("-j", "--jobs", type=int, default=None)
    parser.add_argument(
        "--dask",
        metavar="SCHEDULER",
        help="with Dask: a scheduler's address, or 'local' for a cluster of -j processes here",
    )
    args = parser.parse_args(argv)
    discs = discs_in(args.paths)
    lines = (
        with_dask(discs, args.dask, args.jobs) if args.dask else with_processes(discs, args.jobs)
    )
    out = sys.stdout if args.output == "-" else open(args.output, "w", encoding="utf-8")
    failed = 0
    with out:
        for line in lines:
            failed += "error" in line
            out.write(json.dumps(line) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
