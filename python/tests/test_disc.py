"""The binding answers as the kestrel tool does, for every test disc."""

from __future__ import annotations

import io
import re
import subprocess
from fractions import Fraction
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

import pytest

import kestrel
from conftest import DATA, TOOL, disc_list, info_json

DISCS = disc_list()


def test_every_disc_is_found() -> None:
    # The comparison below must not pass by finding no disc.
    assert len([d for d in DISCS if d.suffix == ".iso"]) >= 5
    assert len([d for d in DISCS if d.is_dir()]) >= 5


def seconds(time: Optional[Dict[str, Any]]) -> Optional[Fraction]:
    return None if time is None else Fraction(time["ticks"], 90000)


@pytest.mark.parametrize("path", DISCS, ids=[str(d.relative_to(DATA)) for d in DISCS])
def test_disc_equals_info_json(path: Path) -> None:
    expected = info_json(path)
    with kestrel.open(path) as disc:
        assert disc.disc_id == expected["disc_id"]
        assert disc.provider == expected["provider"]
        assert disc.size == expected["size"]["bytes"]
        assert disc.regions == expected["regions"]
        if expected["mode"] == "image":
            volume = expected["volume"]
            assert disc.volume_label == volume["udf_volume_identifier"]
            assert disc.volume_set == volume["udf_volume_set_identifier"]
            assert disc.iso_volume_set == volume["iso_volume_set_identifier"]
        assert disc.longest_title == expected["longest_title"]

        main = expected["main_feature"]
        feature = disc.main_feature
        assert (feature.title.number if feature.title else None) == (main and main["title"])
        if main:
            assert feature.by_jumps == main["by_jumps"]

        titles = expected["titles"]
        assert [t.number for t in disc.titles] == [t["number"] for t in titles]
        plays = {t["number"]: t["plays_titles"] for t in titles if t["plays_titles"]}
        assert disc.play_all == plays
        for title, want in zip(disc.titles, titles):
            assert title.title_set == want["title_set"]
            assert title.angles == want["angles"]
            assert title.duration == seconds(want["duration"])
            if want["duration"]:
                assert (title.frames, title.rate) == (
                    want["duration"]["frames"],
                    want["duration"]["rate"],
                )
            assert title.duplicate_of == want["duplicate_of"]
            assert title.shuffle_of == want["shuffle_of"]
            assert title.in_disc_order == want["in_disc_order"]
            chapters = [
                (c.number, c.program_chain, c.program, c.angle_block, c.start, c.duration)
                for c in title.chapters
            ]
            assert chapters == [
                (
                    c["number"],
                    c["program_chain"],
                    c["program"],
                    c["angle_block"],
                    seconds(c["start"]),
                    seconds(c["duration"]),
                )
                for c in want["chapters"]
            ]
            assert [(c.first_sector, c.last_sector) for c in title.cells] == [
                (c["first_sector"], c["last_sector"]) for c in want["cells"]
            ]
            if "palette" in want:
                assert [f"#{rgb:06x}" for rgb in title.palette] == want["palette"]
            audio = [
                (a.number, a.coding, a.language, a.language_iso639_2, a.channels, a.sample_rate,
                 a.bits, a.stream_id)
                for a in title.audio
            ]
            assert audio == [
                (a["number"], a["coding"], a["language"], a["language_iso639_2"], a["channels"],
                 a["sample_rate"], a["bits"], a.get("stream_id"))
                for a in want.get("audio", [])
            ]
            subpictures = [
                (s.number, s.language, s.language_iso639_2, s.stream_ids) for s in title.subpictures
            ]
            assert subpictures == [
                (s["number"], s["language"], s["language_iso639_2"],
                 {m["mode"]: m["stream_id"] for m in s.get("stream_ids", [])})
                for s in want.get("subpictures", [])
            ]


def test_decoy_main_feature_and_its_path() -> None:
    expected = info_json(DATA / "decoy.iso")
    with kestrel.open(DATA / "decoy.iso") as disc:
        feature = disc.main_feature
        assert feature.title is not None
        assert feature.title.number == expected["main_feature"]["title"]
        assert feature.title.number != disc.longest_title
        assert feature.by_jumps and feature.path
        # The way there ends in the command the tool names.
        jump = next(j for j in expected["jumps"] if j["title"] == feature.title.number)
        assert kestrel.commands_text(feature.path[-1]["command"]) == jump["command"]


def test_commands_text_as_the_tool_words_them(sample: Path) -> None:
    expected = info_json(sample)
    with kestrel.open(sample) as disc:
        texts = [kestrel.commands_text(j["steps"][-1]["command"]) for j in disc.jumps]
    assert texts == [j["command"] for j in expected["jumps"]]
    with pytest.raises(ValueError):
        kestrel.commands_text(b"\x00" * 7)


@pytest.mark.parametrize("how", ["bytesio", "file", "read-only"])
def test_file_object_gives_the_disc_of_the_path(sample: Path, how: str) -> None:
    with kestrel.open(sample) as disc:
        expected = (disc.disc_id, disc.volume_label, [t.duration for t in disc.titles])
    if how == "bytesio":
        source: Any = io.BytesIO(sample.read_bytes())
    elif how == "file":
        source = open(sample, "rb")
    else:
        # read and seek alone, no readinto
        class Plain:
            def __init__(self, data: bytes) -> None:
                self._f = io.BytesIO(data)

            def read(self, n: int) -> bytes:
                return self._f.read(n)

            def seek(self, *args: int) -> int:
                return self._f.seek(*args)

            def tell(self) -> int:
                return self._f.tell()

            def __enter__(self) -> "Plain":
                return self

            def __exit__(self, *exc: object) -> None:
                self._f.close()

        source = Plain(sample.read_bytes())
    with source, kestrel.open(source) as disc:
        assert (disc.disc_id, disc.volume_label, [t.duration for t in disc.titles]) == expected
        with disc.main_feature.title.open() as video:  # type: ignore[union-attr]
            assert len(video.read()) == disc.main_feature.title.sectors * 2048  # type: ignore[union-attr]


def tool_title_commands(path: Path) -> Dict[int, List[Tuple[int, str, int, str]]]:
    """`kestrel commands`: each title's chains and their commands."""
    text = subprocess.run(
        [str(TOOL), "commands", str(path)], capture_output=True, text=True, check=True
    ).stdout
    titles: Dict[int, List[Tuple[int, str, int, str]]] = {}
    current: Optional[int] = None
    chain = 0
    for line in text.splitlines():
        head = re.match(r"title (\d+) \(title set \d+, program chain (\d+)\):", line)
        if head:
            current, chain = int(head[1]), int(head[2])
            titles.setdefault(current, [])
        elif not line.startswith(" "):
            current = None
        elif current is not None:
            step = re.match(r"  (pre|post|cell) (\d+): (.*)", line)
            assert step, line
            titles[current].append((chain, step[1], int(step[2]), step[3]))
    return titles


@pytest.mark.parametrize("path", [d for d in DISCS if d.suffix == ".iso"], ids=lambda d: d.name)
def test_title_commands_as_the_tool_words_them(path: Path) -> None:
    expected = tool_title_commands(path)
    assert expected  # the parse found the titles
    with kestrel.open(path) as disc:
        for title in disc.titles:
            got = [(c.program_chain, c.kind, c.number, c.text) for c in title.commands]
            assert sorted(got) == sorted(expected.get(title.number, [])), title.number
