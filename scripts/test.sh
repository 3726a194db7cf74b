#!/usr/bin/env bash
# Builds Quorline and runs every test: the native build, the sanitizer build,
# and the Windows leg (cross-built DLL and programs run under wine) when the
# toolchain is present.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== native build and tests"
cmake --workflow --preset default

echo "== AddressSanitizer and UBSan build and tests"
cmake --workflow --preset asan

echo "== Windows leg"
bash scripts/ci-windows.sh
