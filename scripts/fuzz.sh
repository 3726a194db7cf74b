#!/usr/bin/env bash
# Fuzzes with clang's libFuzzer, AddressSanitizer and UBSan (preset `fuzz`,
# build/fuzz), each target from its committed corpus in
# tests/fuzz/corpus/TARGET:
#   conform_nearest  the conform's nearest search against the literal loop,
#                    for FUZZ_SECONDS (default 60);
#   obj_reader, scenario_reader, dialog_script, selection, conform_radius
#                    the host's readers and the radius text against readings
#                    of their own rules, each for FUZZ_READER_SECONDS
#                    (default 30).
# Inputs it finds go to build/fuzz/corpus/TARGET, never into the source
# tree; a difference, a crash or a leak stops it, leaves the input in
# build/fuzz/artifacts and makes this script fail.
#
# Without clang++ this is a failure when CI=true, and otherwise a plainly
# reported skip.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
reader_seconds=${FUZZ_READER_SECONDS:-30}
for setting in "FUZZ_SECONDS=$seconds" "FUZZ_READER_SECONDS=$reader_seconds"; do
  value=${setting#*=}
  if ! [[ "$value" =~ ^[0-9]+$ ]] || [ "$value" -lt 1 ]; then
    echo "fuzz: ${setting%%=*} must be a whole number of seconds, at least 1 (got '$value')" >&2
    exit 2
  fi
done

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

artifacts=$build/artifacts
mkdir -p "$artifacts"

# fuzz TARGET SECONDS MAX_LEN WHAT
fuzz() {
  local target=$1 time=$2 max_len=$3 what=$4
  local work=$build/corpus/$target
  mkdir -p "$work"
  echo "== fuzzing $what for $time s ($target)"
  local status=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/bin/${target}_fuzz" \
      -max_total_time="$time" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/${target}-" \
      "$work" "tests/fuzz/corpus/$target" </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $what: a difference, a crash or a leak (exit $status); the input is in $artifacts/" >&2
    echo "fuzz: replay it with $build/bin/${target}_fuzz $artifacts/${target}-<file>" >&2
    exit 1
  fi
}

fuzz conform_nearest "$seconds" 4096 "the conform search"
fuzz obj_reader "$reader_seconds" 4096 "the OBJ reader and its rewrite"
fuzz scenario_reader "$reader_seconds" 8192 "the scenario reader"
fuzz dialog_script "$reader_seconds" 1024 "the dialog script parser"
fuzz selection "$reader_seconds" 1024 "the selection parser"
fuzz conform_radius "$reader_seconds" 1024 "the radius text"
echo "fuzz passed: no finding in $seconds s of the conform search and $reader_seconds s of each reader"
