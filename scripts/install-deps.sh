#!/usr/bin/env bash
# Installs what building and testing Quorline needs on a Debian machine.
# Runs apt-get as root (directly, or through sudo when not root).
set -euo pipefail

packages=(
  cmake g++ make python3 file binutils
  nlohmann-json3-dev libcli11-dev googletest libgtest-dev libbenchmark-dev
  # the fuzzing run: clang's libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # the OBJ reader's decimal numbers (header-only)
  libfast-float-dev
  # the formatting check
  clang-format
  # the pictures' check: a real SVG renderer
  librsvg2-bin
  # the benchmarks' k-d tree to compare the conform search with
  libnanoflann-dev
  # the Windows leg: cross compiler and the Windows loader
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root (no sudo here)" >&2; exit 2; }
  as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"
