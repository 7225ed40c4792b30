#!/bin/sh
# Installs, from Debian's packages, what building libkestrel needs, and with
# --test what its tests need too, when it is missing.  Needs root (or sudo)
# only when something is missing.
set -eu

# The tool's rip stands on libavformat and libavcodec (and runs faster on
# mimalloc's allocator), and names languages from iso-codes' tables; the
# library itself needs none of them.  The tool reads disc images behind URLs
# with libcurl.
# The Python package is built with pybind11 for Debian's interpreter.
packages="cmake make g++ clang clang-format binutils xz-utils pkgconf libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libcurl4-openssl-dev libavformat-dev libavcodec-dev libavutil-dev libmimalloc-dev iso-codes pybind11-dev python3-dev python3-pybind11 python3-setuptools"
# The tests feed the tool's chapter file to ffmpeg, as its users do, and check
# info's JSON against its schema with python3-jsonschema; their
# recommended packages are not needed.  The Python package's tests run with
# pytest, install it with pip (and its wheel), check its types with mypy and
# decode a title through it with PyAV, read a disc over HTTP with fsspec, and
# run the catalogue example on a local Dask cluster (python3-distributed).
plain_packages=""
[ "${1:-}" = "--test" ] && plain_packages="ffmpeg python3-jsonschema python3-pytest python3-pip python3-wheel mypy python3-av python3-fsspec python3-aiohttp python3-requests python3-distributed"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=""
for p in $packages; do
  installed "$p" || missing="$missing $p"
done
missing_plain=""
for p in $plain_packages; do
  installed "$p" || missing_plain="$missing_plain $p"
done
[ -z "$missing$missing_plain" ] && exit 0

echo "installing:$missing$missing_plain"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
[ -z "$missing" ] || $sudo apt-get install -y -qq $missing
# shellcheck disable=SC2086
[ -z "$missing_plain" ] || $sudo apt-get install -y -qq --no-install-recommends $missing_plain
