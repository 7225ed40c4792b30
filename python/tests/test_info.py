"""Disc.info() is `kestrel info --json`'s document, and Disc.menus the menus
that document lists, for every test disc, image and directory."""

from __future__ import annotations

import io
import json
from pathlib import Path
from typing import Any, Dict, List

import jsonschema
import pytest

import kestrel
from conftest import SOURCE, disc_list, info_json

DISCS = disc_list()
SCHEMA = json.loads((SOURCE / "doc" / "kestrel-info.schema.json").read_text(encoding="utf-8"))


@pytest.mark.parametrize("disc", DISCS, ids=lambda d: d.name)
def test_info_is_the_tools_document(disc: Path) -> None:
    expected = info_json(disc)
    with kestrel.open(str(disc)) as d:
        document = d.info()
    assert document == expected
    jsonschema.validate(document, SCHEMA)


def test_info_through_file_objects_names_the_file_or_nothing(sample: Path) -> None:
    expected = info_json(sample)
    with open(sample, "rb") as f, kestrel.open(f) as d:
        assert d.info() == expected  # the file's name is the path given
    with kestrel.open(io.BytesIO(sample.read_bytes())) as d:
        document = d.info()
    assert document["disc"] == ""
    assert {**document, "disc": str(sample)} == expected


def test_info_of_a_closed_disc_raises(sample: Path) -> None:
    d = kestrel.open(str(sample))
    d.close()
    with pytest.raises(kestrel.ClosedError):
        d.info()


def menus_as_tool(units: List[kestrel.MenuUnit]) -> List[Dict[str, Any]]:
    return [
        {
            "unit": u.unit,
            "language": u.language,
            "menus": u.menus,
            "same_chains_as": u.same_chains_as,
            "chains": [(c.pgc, c.menu, c.commands_only) for c in u.chains],
        }
        for u in units
    ]


def menus_of_document(units: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    return [
        {
            "unit": u["unit"],
            "language": u["language"],
            "menus": u["menus"],
            "same_chains_as": u["same_chains_as"],
            "chains": [(c["pgc"], c["menu"], c["commands_only"]) for c in u["chains"]],
        }
        for u in units
    ]


@pytest.mark.parametrize("disc", DISCS, ids=lambda d: d.name)
def test_menus_are_those_info_lists(disc: Path) -> None:
    document = info_json(disc)
    expected = {0: menus_of_document(document["menus"])}
    for s in document["title_sets"]:
        if s["readable"]:
            expected[s["number"]] = menus_of_document(s["menus"])
    with kestrel.open(str(disc)) as d:
        menus = d.menus
        iso = {u.language: u.language_iso639_2 for units in menus.values() for u in units}
    assert {n: menus_as_tool(units) for n, units in menus.items()} == expected
    for units in document["title_sets"]:
        for u in units.get("menus", []):
            assert iso[u["language"]] == u["language_iso639_2"]
