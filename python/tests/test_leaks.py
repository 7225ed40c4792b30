"""1,000 open/read/close cycles keep the process's memory flat."""

from __future__ import annotations

import errno
import io
import os
from pathlib import Path

import kestrel


def resident() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def cycle(image: bytes, n: int) -> None:
    source = io.BytesIO(image)
    with kestrel.open(source, logger=lambda level, text: None) as disc:
        with disc.titles[0].open() as video:
            video.read(64 * 2048)
        # An error path too: a title that is not there, a logger that raises.
        try:
            disc.titles[0].open(angle=9)
        except kestrel.NoSuchTitle:
            pass
    if n % 10 == 0:

        def bad(level: int, text: str) -> None:
            raise OSError(errno.EIO, "no")

        with kestrel.open(io.BytesIO(image), logger=bad) as disc:
            try:
                disc.titles[0].open(angle=9)
            except kestrel.CallbackError:
                pass


def test_open_read_close_keeps_memory_flat(sample: Path) -> None:
    image = sample.read_bytes()
    for n in range(100):  # allocator and caches settle
        cycle(image, n)
    before = resident()
    for n in range(1000):
        cycle(image, n)
    grown = resident() - before
    # A leak of one reader, title record or stream a cycle would be far more.
    assert grown < 2 * 1024 * 1024, f"{grown} bytes more after 1,000 cycles"
