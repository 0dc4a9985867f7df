#!/usr/bin/env bash
# The tracked C++ files are as clang-format (Debian's, from scripts/deps.sh)
# writes them with the root .clang-format: scripts/check_format.sh [repository].
# Lists the files that are not and fails; a tree with no C++ file fails too,
# so that a pattern that matches nothing cannot pass for a clean check.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

patterns=('*.cpp' '*.hpp' '*.h' '*.c')
count=$(git ls-files -- "${patterns[@]}" | wc -l)
if [ "$count" -eq 0 ]; then
  echo "check_format: no tracked C++ file in $PWD" >&2
  exit 1
fi
if ! git ls-files -z -- "${patterns[@]}" | xargs -0 -r clang-format --dry-run --Werror; then
  echo "check_format: files above are not formatted: run clang-format -i on them" >&2
  exit 1
fi
echo "check_format: $count files formatted" >&2
