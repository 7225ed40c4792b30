#!/bin/sh
# Builds examples/titles.c against an installed tree, as its README section
# says, and checks what it prints of an authored disc against the authoring:
# each title's chapter count as the facts file has it, and the main feature as
# the title the disc's first-play command jumps to, reached by that command.
# usage: example.sh BUILD_DIR EXAMPLE_SOURCE DISC_IMAGE FACTS AUTHORING_XML
set -eu
build=$1 example=$2 disc=$3 facts=$4 xml=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libkestrel.so.4' | head -n 1)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$scratch/titles" "$example" \
  $(pkg-config --cflags --libs kestrel) -Wl,-rpath,"$libdir"
"$scratch/titles" "$disc" > "$scratch/out"

fail() { echo "$1"; cat "$scratch/out"; exit 1; }
# "title 3 vts 1 ttn 3 chapters 10 angles 1" against "title 3: 00:00:10.000, 10 chapters, ..."
want=$(awk '$1 == "title" { print $2, $8 }' "$facts")
got=$(sed -n 's/^title \([0-9]*\): [0-9:.]*, \([0-9]*\) chapters.*/\1 \2/p' "$scratch/out")
[ "$want" = "$got" ] || fail "titles and chapters differ from $facts: want $(echo $want), got $(echo $got)"
first=$(sed -n 's/.*<fpc>jump title \([0-9]*\);<\/fpc>.*/\1/p' "$xml")
[ -n "$first" ] || { echo "$xml: no first-play jump"; exit 1; }
grep -qx "main feature: title $first, from first play:" "$scratch/out" ||
  fail "the main feature is not title $first, reached from first play"
grep -q "^  first play .*: JumpTT $first\$" "$scratch/out" || fail "no first-play step that jumps to $first"
echo "the example lists every title's chapters and finds title $first from first play"
