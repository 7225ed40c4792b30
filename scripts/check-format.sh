#!/bin/sh
# Fails when clang-format, with the repository's .clang-format, would change a
# source file: the tree is kept formatted, and a layout that must stay as
# written is fenced with "// clang-format off" and "// clang-format on".
set -eu
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.c' '*.cpp' '*.h')
else
  files=$(find bench fuzz include src tests tools -name '*.c' -o -name '*.cpp' -o -name '*.h')
fi
# shellcheck disable=SC2086
if ! clang-format --dry-run -Werror $files; then
  echo "some files are not formatted: run clang-format -i on them" >&2
  exit 1
fi
echo "every source file is formatted"
