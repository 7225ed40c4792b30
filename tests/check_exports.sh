#!/bin/sh
# The shared library exports exactly the public functions implemented so far.
# usage: check_exports.sh LIBRARY EXPECTED_LIST
set -eu
actual=$(nm -D --defined-only "$1" | awk '$2 == "T" { print $3 }' | sort)
expected=$(grep -v '^#' "$2" | sed '/^$/d' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from $2:"
  printf '%s\n' "$expected" > /tmp/kestrel-exports-expected.$$
  printf '%s\n' "$actual" | diff /tmp/kestrel-exports-expected.$$ - || true
  rm -f /tmp/kestrel-exports-expected.$$
  exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) functions"
