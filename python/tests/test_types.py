"""The package's types: mypy --strict accepts the package and a program
that uses it (and rejects one that misuses it, so the check can fail)."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

import kestrel

pytest.importorskip("mypy")

USE = """
import fractions, kestrel
with kestrel.open("disc.iso") as disc:
    title = disc.main_feature.title
    if title is not None:
        length: fractions.Fraction | None = title.duration
        with title.open(angle=1) as video:
            data: bytes = video.read(2048)
            video.seek_chapter(2)
"""


def mypy(*args: str) -> subprocess.CompletedProcess[str]:
    package = Path(kestrel.__file__).parent.parent
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir=/dev/null",
         *args],
        capture_output=True,
        text=True,
        env={"MYPYPATH": str(package), "PATH": "/usr/bin:/bin"},
        cwd=package,
    )


def test_mypy_accepts_the_package_and_its_use(tmp_path: Path) -> None:
    program = tmp_path / "use.py"
    program.write_text(USE)
    result = mypy("kestrel", str(program))
    assert result.returncode == 0, result.stdout
    program.write_text(USE + "        wrong: int = title.duration\n")
    result = mypy(str(program))
    assert result.returncode == 1 and "Incompatible types" in result.stdout, result.stdout
