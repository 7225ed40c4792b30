"""A title's video read through TitleStream is the tool's `extract`."""

from __future__ import annotations

import io
import subprocess
import threading
from pathlib import Path
from typing import Dict, List, Optional

import pytest

import kestrel
from conftest import DATA, TOOL


def extract(disc: Path, title: int, *args: str) -> bytes:
    return subprocess.run(
        [str(TOOL), "extract", "-q", str(disc), str(title), *args], capture_output=True, check=True
    ).stdout


@pytest.mark.parametrize("disc", ["sample.iso", "rip.iso", "ntsc", "many.iso"])
def test_read_whole_equals_extract(disc: str) -> None:
    path = DATA / disc
    with kestrel.open(path) as d:
        for title in d.titles[:3]:
            with title.open() as video:
                assert isinstance(video, io.RawIOBase)
                data = video.read()
            assert data == extract(path, title.number)


def test_readinto_fills_the_callers_buffer_in_any_size(sample: Path) -> None:
    expected = extract(sample, 1)
    with kestrel.open(sample) as d:
        for size in (1, 1000, 2048, 5000, 1 << 20):
            out = bytearray()
            buffer = bytearray(size)
            with d.titles[0].open() as video:
                while n := video.readinto(buffer):
                    out += buffer[:n]
            assert bytes(out) == expected, size


def test_chapters_and_seek_chapter(sample: Path) -> None:
    with kestrel.open(sample) as d:
        title = d.titles[0]
        with title.open(chapters=(2, 3)) as video:
            assert video.read() == extract(sample, 1, "--chapters", "2-3")
        with title.open() as video:
            video.seek_chapter(3)
            position = video.position
            assert position is not None
            assert position["chapter"] == 3
            assert position["elapsed"] == title.chapters[2].start
            assert video.read() == extract(sample, 1, "--chapters", "3-")
            assert video.position is None
        with title.open() as video:
            video.seek_time(title.chapters[1].start)  # type: ignore[arg-type]
            assert video.position["chapter"] == 2  # type: ignore[index]
            assert video.angle == 1


def test_two_discs_read_on_two_threads_at_once() -> None:
    paths = [DATA / "rip.iso", DATA / "sample.iso"]
    expected = {p: extract(p, 1) for p in paths}
    got: Dict[Path, Optional[bytes]] = {}
    errors: List[BaseException] = []
    barrier = threading.Barrier(2)

    def read(path: Path) -> None:
        try:
            with open(path, "rb") as f, kestrel.open(f) as d, d.titles[0].open() as video:
                barrier.wait()
                chunks = []
                while chunk := video.read(2048 * 4):
                    chunks.append(chunk)
                got[path] = b"".join(chunks)
        except BaseException as e:  # noqa: B036 - reported below
            errors.append(e)

    threads = [threading.Thread(target=read, args=(p,)) for p in paths]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert got == expected
