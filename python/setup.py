"""pip's route to the package kestrel: `python3 -m pip install ./python
--no-build-isolation`, against an installed libkestrel (nothing is fetched).

The library is found, in this order, under KESTREL_PREFIX (the prefix it was
installed to: its include/ and lib*/ folders), or through pkg-config's
kestrel.pc (set PKG_CONFIG_PATH for a prefix pkg-config does not search).
The module records the library's folder, so that it loads wherever the
prefix is."""

from __future__ import annotations

import glob
import os
import subprocess
from typing import List, Tuple

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))


def find_library() -> Tuple[str, str, str]:
    """(include folder, library folder, version)."""
    prefix = os.environ.get("KESTREL_PREFIX")
    if prefix:
        include = os.path.join(prefix, "include")
        libs = glob.glob(os.path.join(prefix, "lib*", "libkestrel.so")) + glob.glob(
            os.path.join(prefix, "lib*", "*", "libkestrel.so")
        )
        if not os.path.isfile(os.path.join(include, "kestrel", "title_info.h")) or not libs:
            raise SystemExit(f"KESTREL_PREFIX={prefix}: no libkestrel installed there")
        pcs = glob.glob(os.path.join(prefix, "lib*", "**", "kestrel.pc"), recursive=True)
        version = "0"
        if pcs:
            with open(pcs[0], encoding="utf-8") as f:
                for line in f:
                    if line.startswith("Version:"):
                        version = line.split(":", 1)[1].strip()
        return include, os.path.dirname(libs[0]), version

    def variable(name: str) -> str:
        return subprocess.run(
            ["pkg-config", f"--variable={name}", "kestrel"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()

    try:
        version = subprocess.run(
            ["pkg-config", "--modversion", "kestrel"], capture_output=True, text=True, check=True
        ).stdout.strip()
        return os.path.normpath(variable("includedir")), os.path.normpath(variable("libdir")), version
    except (OSError, subprocess.CalledProcessError):
        raise SystemExit(
            "libkestrel not found: install it (cmake --install build) and set KESTREL_PREFIX "
            "to its prefix, or PKG_CONFIG_PATH to the folder of its kestrel.pc"
        ) from None


include_dir, library_dir, version = find_library()
extensions: List[Pybind11Extension] = [
    Pybind11Extension(
        "kestrel._kestrel",
        [os.path.join("src", "_kestrel.cpp")],
        include_dirs=[include_dir],
        library_dirs=[library_dir],
        runtime_library_dirs=[library_dir],
        libraries=["kestrel"],
        cxx_std=20,
    )
]

setup(
    name="kestrel",
    version=version,
    description="DVD-Video discs read through libkestrel",
    packages=["kestrel"],
    package_data={"kestrel": ["py.typed", "_kestrel.pyi"]},
    ext_modules=extensions,
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.8",
    zip_safe=False,
)
