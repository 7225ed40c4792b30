"""The two ways the package installs, each then imported by Debian's
interpreter from where it was put, away from the build tree."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict

import pytest

import kestrel
from conftest import BUILD, DATA, SOURCE

PROBE = (
    "import kestrel, sys; d = kestrel.open(sys.argv[1]); "
    "print(kestrel.__file__); print(d.disc_id, d.main_feature.title.number, "
    "[str(t.duration) for t in d.titles])"
)


def run_probe(path: Path, env: Dict[str, str]) -> str:
    out = subprocess.run(
        [sys.executable, "-c", PROBE, str(DATA / "sample.iso")],
        capture_output=True,
        text=True,
        env=env,
        cwd="/",
        check=True,
    ).stdout.splitlines()
    # The package imported is the installed one.
    assert Path(out[0]).resolve().is_relative_to(path.resolve()), out[0]
    return out[1]


@pytest.fixture(scope="module")
def prefix(tmp_path_factory: pytest.TempPathFactory) -> Path:
    where = tmp_path_factory.mktemp("prefix")
    subprocess.run(
        [os.environ.get("KESTREL_CMAKE", "cmake"), "--install", str(BUILD), "--prefix", str(where)],
        check=True,
        capture_output=True,
    )
    return where


def expected() -> str:
    with kestrel.open(DATA / "sample.iso") as d:
        assert d.main_feature.title is not None
        return f"{d.disc_id} {d.main_feature.title.number} {[str(t.duration) for t in d.titles]}"


def clean_env(**extra: str) -> Dict[str, str]:
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PKG_CONFIG_PATH")}
    env.update(extra)
    return env


def test_cmake_install_puts_the_package_by_the_library(prefix: Path) -> None:
    found = list(prefix.glob("lib/python3*/*-packages/kestrel/__init__.py"))
    assert len(found) == 1
    site = found[0].parent.parent
    assert (site / "kestrel" / "py.typed").is_file()
    assert run_probe(site, clean_env(PYTHONPATH=str(site))) == expected()


def test_pip_install_against_the_installed_library(prefix: Path, tmp_path: Path) -> None:
    # A copy of python/, so that the build leaves nothing in the source tree.
    source = tmp_path / "src"
    shutil.copytree(SOURCE / "python", source, ignore=shutil.ignore_patterns("tests", "build"))
    target = tmp_path / "site"
    pkgconfig = next(prefix.glob("lib/**/pkgconfig/kestrel.pc")).parent
    subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--quiet", "--no-cache-dir", "--target", str(target), str(source)],
        check=True,
        capture_output=True,
        env=clean_env(PKG_CONFIG_PATH=str(pkgconfig)),
    )
    assert (target / "kestrel" / "py.typed").is_file()
    assert run_probe(target, clean_env(PYTHONPATH=str(target))) == expected()
    # Without the tool's code, info() says what it needs.
    said = subprocess.run(
        [sys.executable, "-c",
         "import kestrel, sys\ntry:\n kestrel.open(sys.argv[1]).info()\n"
         "except kestrel.Error as e:\n print(e)", str(DATA / "sample.iso")],
        capture_output=True, text=True, env=clean_env(PYTHONPATH=str(target)), cwd="/",
        check=True,
    ).stdout
    assert said == "info() needs the package built with the project (cmake)\n"

