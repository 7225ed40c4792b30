#!/bin/sh
# The shared library exports exactly the public functions: every defined
# dynamic symbol, of every type, must be one of the expected functions and a
# function (T).  The version node the symbols belong to is not a symbol of
# the API and is left out.
# usage: check_exports.sh LIBRARY EXPECTED_LIST
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{ sub(/@.*/, "", $3); print $3, $2 }' | grep -v '^KESTREL_[0-9.]* A$' | sort)
expected=$(grep -v '^#' "$2" | sed '/^$/d' | sed 's/$/ T/' | sort)
if [ "$symbols" != "$expected" ]; then
  echo "exported symbols of $1 differ from $2 (name and type):"
  printf '%s\n' "$expected" > /tmp/kestrel-exports-expected.$$
  printf '%s\n' "$symbols" | diff /tmp/kestrel-exports-expected.$$ - || true
  rm -f /tmp/kestrel-exports-expected.$$
  exit 1
fi
echo "exports match: $(printf '%s\n' "$symbols" | wc -l) functions"
