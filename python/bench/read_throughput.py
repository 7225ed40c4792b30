"""Throughput of a title read through TitleStream.readinto with 1 MiB
buffers, against the library's title stream read the same way by a C
program (read_c.c, compiled here with cc against the build tree).  One run,
no pytest; from the source tree, after the build:

    python/bench/long_title.sh      # once: build/bench-long/long.iso
    PYTHONPATH=build/python /usr/bin/python3 python/bench/read_throughput.py \\
        [DISC] [TITLE] [PASSES] [ROUNDS]

DISC defaults to build/bench-long/long.iso (a two-minute title of ~120 MiB)
where it has been made, else build/testdata/many.iso, whose one-second
titles mostly measure the fixed costs of a pass.  Each round reads the
title PASSES times over (going back to chapter 1) on a disc opened once,
timing the reading alone, first in C then in Python; the best round of
each counts.  Prints both rates in MiB/s and their ratio (the binding's
over the C stream's), and the median of the rounds' own ratios, which
says how much of a difference is the machine's noise."""

from __future__ import annotations

import mmap
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import kestrel

MIB = 1 << 20
HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent


def build_c(folder: Path) -> Path:
    program = folder / "read_c"
    build = SOURCE / "build"
    subprocess.run(
        ["cc", "-O2", "-o", str(program), str(HERE / "read_c.c"), f"-I{SOURCE / 'include'}",
         f"-I{build / 'include'}", f"-L{build}", f"-Wl,-rpath,{build}", "-lkestrel"],
        check=True,
    )
    return program


def main() -> None:
    long_title = SOURCE / "build" / "bench-long" / "long.iso"
    default = str(long_title) if long_title.exists() else "build/testdata/many.iso"
    disc = sys.argv[1] if len(sys.argv) > 1 else default
    number = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    passes = int(sys.argv[3]) if len(sys.argv) > 3 else (5 if disc == default == str(long_title) else 200)
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    # A page-aligned buffer, as the C program's static one is: where the
    # caller's buffer lies changes what the kernel's copy into it costs (a
    # 1 MiB bytearray, 16 bytes into its pages, reads at a third of the
    # speed on some machines), and that is the caller's, not the binding's.
    buffer = mmap.mmap(-1, MIB)
    with tempfile.TemporaryDirectory() as folder:
        program = build_c(Path(folder))
        best = {"c": 0.0, "python": 0.0}
        ratios = []
        with kestrel.open(disc) as d, d.title(number).open() as video:
            for _ in range(rounds):
                out = subprocess.run([str(program), disc, str(number), str(passes)],
                                     capture_output=True, text=True, check=True).stdout.split()
                c_bytes, c_seconds = int(out[0]), float(out[1])
                c_rate = c_bytes / c_seconds / MIB
                best["c"] = max(best["c"], c_rate)
                total = 0
                t0 = time.perf_counter()
                for _ in range(passes):
                    video.seek_chapter(1)
                    while n := video.readinto(buffer):
                        total += n
                seconds = time.perf_counter() - t0
                assert total == c_bytes, (total, c_bytes)
                best["python"] = max(best["python"], total / seconds / MIB)
                ratios.append(total / seconds / MIB / c_rate)
    print(f"{disc} title {number}: C stream {best['c']:.0f} MiB/s; "
          f"TitleStream.readinto {best['python']:.0f} MiB/s; "
          f"ratio {best['python'] / best['c']:.3f} (median of the rounds' "
          f"{statistics.median(ratios):.3f})")


if __name__ == "__main__":
    main()
