#!/usr/bin/env bash
# Fuzzes the conform's nearest search against the literal loop: builds
# tests/fuzz/conform_nearest_fuzz with clang's libFuzzer, AddressSanitizer
# and UBSan (preset `fuzz`, build/fuzz) and runs it for FUZZ_SECONDS
# (default 60) starting from the committed corpus (tests/fuzz/corpus).
# Inputs it finds go to build/fuzz/corpus, never into the source tree; a
# difference or a crash stops it, leaves the input in build/fuzz/artifacts
# and makes this script fail.
#
# Without clang++ this is a failure when CI=true, and otherwise a plainly
# reported skip.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz: FUZZ_SECONDS must be a whole number of seconds, at least 1 (got '$seconds')" >&2
  exit 2
fi

if ! command -v clang++ >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "fuzz: clang++ is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  echo "fuzz skipped: clang++ not installed"
  exit 0
fi

build=build/fuzz
cmake --preset fuzz
cmake --build --preset fuzz

work=$build/corpus
artifacts=$build/artifacts
mkdir -p "$work" "$artifacts"

echo "== fuzzing the conform search for $seconds s"
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$build/bin/conform_nearest_fuzz" \
    -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" tests/fuzz/corpus </dev/null || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz: the search differed or crashed (exit $status); the input is in $artifacts/" >&2
  echo "fuzz: replay it with $build/bin/conform_nearest_fuzz $artifacts/<file>" >&2
  exit 1
fi
echo "fuzz passed: no difference in $seconds s"
