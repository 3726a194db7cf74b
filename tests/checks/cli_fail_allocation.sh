#!/usr/bin/env bash
# --fail-allocation K on run and scenario: the module's K-th allocation
# call fails in every activation (over the file's and every variant's
# host.failAllocation), the report counts the calls, and K must be 1 or
# more.
set -euo pipefail
module=$1 host=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

# The symmetrize's one allocation, its point list, fails: "err", nothing
# moves, the mesh is written back unchanged.
"$host" --module "$module" run Point_XSymmetrize \
  --fg "$src/examples/tiny_fg.obj" --select 0-1 --fail-allocation 1 \
  -o "$work/out.obj" --report "$work/report.json" >"$work/summary" &&
  status=0 || status=$?
[ "$status" -eq 1 ] || fail "run --fail-allocation 1: exit $status, not 1"
grep -qF 'Error: err' "$work/summary" || fail "summary: $(cat "$work/summary")"
tr -d ' \n' <"$work/report.json" >"$work/flat.json"
grep -qF '"allocations":{"calls":1,"failed":1,"leakedBlocks":0,"leakedBytes":0}' \
  "$work/flat.json" || fail "report: $(cat "$work/report.json")"
cmp -s "$work/out.obj" "$src/examples/tiny_fg.obj" ||
  fail "the mesh changed although nothing moved"

# The flag wins over the file's key, in every variant.
cat >"$work/conform.json" <<'JSON'
{"host": {"failAllocation": 1},
 "foreground": {"points": [[0, 0, 0], [1, 1, 1]]},
 "background": {"points": [[0.1, 0, 0]]},
 "activations": [{"command": "EseBGConform", "argument": "0.5"}],
 "variants": [{"name": "new", "host": {"build": 2800}},
              {"name": "old", "host": {"build": 997, "failAllocation": 1}}]}
JSON
"$host" --module "$module" scenario "$work/conform.json" --fail-allocation 2 \
  --report "$work/conform-report.json" >"$work/summary" && status=0 ||
  status=$?
[ "$status" -eq 1 ] || fail "scenario --fail-allocation 2: exit $status, not 1"
tr -d ' \n' <"$work/conform-report.json" >"$work/flat.json"
[ "$(grep -o '"done":{"error":1,"selection":0}' "$work/flat.json" | wc -l)" -eq 2 ] ||
  fail "the candidate list did not fail in both variants: $(cat "$work/conform-report.json")"
[ "$(grep -o '"failed":2,' "$work/flat.json" | wc -l)" -eq 2 ] ||
  fail "report: $(cat "$work/conform-report.json")"

# K counts from 1.
for bad in 0 -1 x; do
  "$host" --module "$module" run Point_XSymmetrize \
    --fg "$src/examples/tiny_fg.obj" --fail-allocation "$bad" \
    >"$work/out" 2>"$work/err" && status=0 || status=$?
  [ "$status" -eq 2 ] || fail "--fail-allocation $bad: exit $status, not 2"
  grep -qF -- "--fail-allocation" "$work/err" || fail "error: $(cat "$work/err")"
done
echo "ok: --fail-allocation fails the K-th allocation call, the report counts them"
