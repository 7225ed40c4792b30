#!/bin/sh
# Installs a build into a scratch prefix and builds a small C99 program
# against the installed tree alone, once with pkg-config and once as a CMake
# project with find_package; both must read the sample disc.  The installed
# library must export exactly the C API.
# usage: run.sh BUILD_DIR SAMPLE_DISC EXPECTED_OUTPUT EXPORTED_SYMBOLS_LIST
set -eu
build=$1 disc=$2 expected=$3 symbols=$4
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name 'libkestrel.so.4' | head -n 1)
[ -n "$library" ] || { echo "no libkestrel.so.4 installed"; exit 1; }
libdir=$(dirname "$library")
"$here/../check_exports.sh" "$library" "$symbols"

# pkg-config, with the compiler a C project would use.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists --print-errors 'kestrel >= 4'
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$scratch/consumer-pkgconfig" "$here/consumer.c" \
  $(pkg-config --cflags --libs kestrel) -Wl,-rpath,"$libdir"
got=$("$scratch/consumer-pkgconfig" "$disc")
[ "$got" = "$expected" ] || { printf 'pkg-config consumer printed:\n%s\n' "$got"; exit 1; }

# CMake, as a separate project.
cmake -S "$here" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
got=$("$scratch/cmake-build/consumer" "$disc")
[ "$got" = "$expected" ] || { printf 'CMake consumer printed:\n%s\n' "$got"; exit 1; }

echo "consumers built with pkg-config and with find_package read the sample disc"
