"""The catalogue example, run as a user runs it, on the test discs."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import List

import kestrel
from conftest import DATA, SOURCE, disc_list

# A cluster's start takes seconds; one that hangs must not hang the suite.
CATALOGUE_SECONDS = 300


def catalogue(tmp_path: Path, options: List[str], name: str) -> Path:
    """Runs the example on the test discs and a broken image; its output."""
    broken = tmp_path / "broken.iso"
    broken.write_bytes(b"\0" * 4096)
    output = tmp_path / name
    run = subprocess.run(
        [sys.executable, str(SOURCE / "python" / "examples" / "catalogue.py"), *options,
         str(DATA), str(broken), "-o", str(output), "-j", "2"],
        capture_output=True,
        text=True,
        env=dict(os.environ),
        timeout=CATALOGUE_SECONDS,
    )
    assert run.returncode == 1, run.stderr  # the broken image is reported, the rest done
    return output


def test_catalogue_lists_every_test_disc_as_the_package_does(tmp_path: Path) -> None:
    broken = tmp_path / "broken.iso"
    output = catalogue(tmp_path, [], "catalogue.jsonl")
    lines = [json.loads(line) for line in output.read_text().splitlines()]
    by_disc = {line["disc"]: line for line in lines}
    assert set(by_disc) == {str(d) for d in disc_list()} | {str(broken)}
    assert "error" in by_disc[str(broken)]
    for disc in disc_list():
        with kestrel.open(disc) as d:
            line = by_disc[str(disc)]
            assert line["disc_id"] == d.disc_id
            assert line["main_feature"] == (d.main_feature.title.number if d.main_feature.title else None)
            assert [t["seconds"] for t in line["titles"]] == [str(t.duration) for t in d.titles]


def test_catalogue_on_a_dask_cluster_writes_the_same_lines(tmp_path: Path) -> None:
    # A local cluster of two worker processes, as the example starts it for
    # --dask local: the same lines, in the same order, as the process pool's.
    pool = catalogue(tmp_path, [], "pool.jsonl")
    cluster = catalogue(tmp_path, ["--dask", "local"], "dask.jsonl")
    assert cluster.read_text() == pool.read_text()
    assert len(pool.read_text().splitlines()) == len(disc_list()) + 1
