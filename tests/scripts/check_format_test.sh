#!/usr/bin/env bash
# scripts/check_format.sh on a repository of its own: a formatted tree passes,
# a badly formatted file in a sub-folder fails the check and is named, and a
# tree without C++ files fails rather than passing unchecked.
set -euo pipefail
root=${1:?usage: check_format_test.sh <source tree>}
check="$root/scripts/check_format.sh"
work=$(mktemp -d /tmp/dbpg-format-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_format_test: $*" >&2; exit 1; }

cd "$work"
git init -q .
cp "$root/.clang-format" .
"$check" "$work" 2>/dev/null && fail "a tree without C++ files passed"

mkdir -p src/pkg
printf 'int Answer() { return 42; }\n' >src/pkg/good.cpp
git add -A
"$check" "$work" 2>"$work/out" || fail "a formatted tree failed: $(cat "$work/out")"

printf 'int  Worse( ){return 1;}\n' >src/pkg/bad.hpp
git add -A
if "$check" "$work" 2>"$work/out"; then fail "a badly formatted file passed"; fi
grep -q 'src/pkg/bad.hpp' "$work/out" || fail "the failing file is not named: $(cat "$work/out")"
grep -q 'good.cpp' "$work/out" && fail "a formatted file was reported: $(cat "$work/out")"
echo "check_format_test: passed" >&2
