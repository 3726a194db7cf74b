#!/usr/bin/env bash
# Checks that every C and C++ file of ours is as .clang-format writes it
# (the fuzz corpus is data, not code). With --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' ':!:tests/fuzz/corpus/**')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i -- "${files[@]}"
else
  clang-format --dry-run --Werror -- "${files[@]}"
fi
