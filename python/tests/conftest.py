"""Where the tests find the built tool and the test discs: KESTREL_BUILD, the
build folder (build/ of the source tree by default)."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path
from typing import Any, Dict, List

import pytest

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KESTREL_BUILD", SOURCE / "build"))
TOOL = BUILD / "tools" / "kestrel"
DATA = BUILD / "testdata"


def disc_list() -> List[Path]:
    """Every test disc: the images and the folders that hold VIDEO_TS."""
    discs = sorted(DATA.glob("*.iso"))
    for folder in sorted(DATA.glob("*")) + sorted(DATA.glob("*/*")):
        if (folder / "VIDEO_TS").is_dir():
            discs.append(folder)
    return discs


def info_json(disc: Path) -> Dict[str, Any]:
    out = subprocess.run([str(TOOL), "info", "--json", str(disc)], capture_output=True, check=True)
    return json.loads(out.stdout)


@pytest.fixture(scope="session")
def sample() -> Path:
    return DATA / "sample.iso"


def pytest_report_header(config: Any) -> str:
    return f"kestrel tool: {TOOL}; test discs: {DATA}"
