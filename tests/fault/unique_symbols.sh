#!/bin/sh
# Lists the unique global symbols (nm's "u": inline variables and the static
# data of templates) that an object defines, one per line.
# usage: unique_symbols.sh NM OBJECT OUTPUT
set -eu
"$1" "$2" | awk '$2 == "u" { print $3 }' > "$3"
