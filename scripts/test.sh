#!/usr/bin/env bash
# Checks the formatting, then builds Quorline and runs every test: the
# native build, the sanitizer build, a bounded fuzzing run of the conform
# search (FUZZ_SECONDS, default 60) and of the host's readers and the
# radius text (FUZZ_READER_SECONDS each, default 30), and the Windows leg (cross-built DLL
# and programs run under wine) when the toolchain is present.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== formatting (.clang-format)"
bash scripts/check-format.sh

echo "== native build and tests"
cmake --workflow --preset default

echo "== AddressSanitizer and UBSan build and tests"
cmake --workflow --preset asan

echo "== fuzzing the conform search, the readers and the radius text (clang, libFuzzer)"
bash scripts/fuzz.sh

echo "== Windows leg"
bash scripts/ci-windows.sh
