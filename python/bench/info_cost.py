"""The cost of Disc.info() against the subprocess route, per test image:
kestrel.open(path).info() in this process, and
json.loads(subprocess.run(["kestrel", "info", "--json", path]).stdout).
One run, no pytest; from the source tree, after the build:

    PYTHONPATH=build/python /usr/bin/python3 python/bench/info_cost.py [ROUNDS]

The best of ROUNDS (default 20) of each counts; prints both times in
milliseconds and their ratio (the binding's over the subprocess's)."""

from __future__ import annotations

import json
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable

import kestrel

SOURCE = Path(__file__).resolve().parent.parent.parent
BUILD = SOURCE / "build"
TOOL = BUILD / "tools" / "kestrel"


def best(rounds: int, run: Callable[[], object]) -> float:
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    print(f"{'image':<16}{'info() ms':>12}{'subprocess ms':>16}{'ratio':>9}")
    worst = 0.0
    for image in sorted((BUILD / "testdata").glob("*.iso")):

        def binding() -> object:
            with kestrel.open(str(image)) as disc:
                return disc.info()

        def tool() -> object:
            out = subprocess.run(
                [str(TOOL), "info", "--json", str(image)], capture_output=True, check=True
            )
            return json.loads(out.stdout)

        assert binding() == tool()
        ours, theirs = best(rounds, binding), best(rounds, tool)
        worst = max(worst, ours / theirs)
        print(f"{image.name:<16}{ours * 1e3:>12.2f}{theirs * 1e3:>16.2f}{ours / theirs:>9.3f}")
    print(f"highest ratio: {worst:.3f}")


if __name__ == "__main__":
    main()
