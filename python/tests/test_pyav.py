"""PyAV decodes a TitleStream as it decodes any file object."""

from __future__ import annotations

import hashlib
from typing import Any, List

import pytest

import kestrel
from conftest import DATA

av = pytest.importorskip("av")


def frame_hashes(stream: Any) -> List[str]:
    hashes = []
    with av.open(stream, format="mpeg") as container:
        for frame in container.decode(video=0):
            hashes.append(hashlib.md5(bytes(frame.planes[0])).hexdigest())
    return hashes


def test_pyav_decodes_every_frame_and_a_chapter_starts_at_its_first() -> None:
    with kestrel.open(DATA / "rip.iso") as disc:
        title = disc.titles[0]
        with title.open() as video:
            frames = frame_hashes(video)
        assert len(frames) == title.frames
        chapter = next(c for c in title.chapters if c.number > 1)
        with title.open() as video:
            video.seek_chapter(chapter.number)
            from_chapter = frame_hashes(video)
        assert from_chapter[0] == frames[chapter.start_frames]
        assert from_chapter == frames[chapter.start_frames :]
