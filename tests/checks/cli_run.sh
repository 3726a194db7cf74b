#!/usr/bin/env bash
# quorline-host run end to end: the report, the summary and the written
# mesh, first with the probe fixture (moves the selected points by +1 on
# x), then with the real module's X symmetrize.
set -euo pipefail
module=$1 host=$2 src=$3
probe=$(dirname "$module")/../tests/fixtures/probe.p
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

# Points 1 and 2 of four move; the comment, the face and the other v lines
# keep their bytes.
"$host" --module "$probe" run Shift --fg "$src/examples/tiny_fg.obj" \
  --select 1-2 -o "$work/out.obj" --report "$work/report.json" >"$work/summary"
grep -qF "edit kept: 2 points moved" "$work/summary" ||
  fail "summary: $(cat "$work/summary")"
expected=$(sed -e '3s/.*/v 2 0.25 0/' -e '4s/.*/v 3 -0.5 0/' \
  "$src/examples/tiny_fg.obj")
[ "$(cat "$work/out.obj")" = "$expected" ] ||
  fail "written mesh differs: $(diff <(echo "$expected") "$work/out.obj")"
grep -qF '"exitCode": 0' "$work/report.json" || fail "report: no exit code 0"

# --report - puts the report alone on stdout and the summary on stderr.
"$host" --module "$probe" run Shift --fg "$src/examples/tiny_fg.obj" \
  --arg error=4 --report - >"$work/stdout" 2>"$work/stderr" && status=0 ||
  status=$?
[ "$status" -eq 1 ] || fail "a discarded edit gave exit $status, not 1"
[ "$(head -c1 "$work/stdout")" = "{" ] || fail "stdout is not the report"
grep -qF "edit discarded (done error 4)" "$work/stderr" ||
  fail "summary: $(cat "$work/stderr")"

# The real X symmetrize: point 1 becomes point 0 mirrored in x, i.e. -0.
"$host" --module "$module" run Point_XSymmetrize \
  --fg "$src/examples/tiny_fg.obj" --select 0-1 -o "$work/sym.obj" \
  >"$work/summary"
sed -n 3p "$work/sym.obj" | grep -qxF "v -0 0 0" ||
  fail "mirrored point: $(sed -n 3p "$work/sym.obj")"
# A scenario with variants: each host's summary under its name, and the
# worst exit code; the fast scan is a violation on build 997.
newer=$(dirname "$module")/../tests/fixtures/newer_ops.p
cat >"$work/variants.json" <<'JSON'
{"foreground": {"points": [[0, 0, 0], [1, 0, 0]]},
 "activations": [{"command": "FastScan"}],
 "variants": [{"name": "old", "host": {"build": 997}},
              {"name": "new", "host": {"build": 998}}]}
JSON
"$host" --module "$newer" scenario "$work/variants.json" \
  --report "$work/variants-report.json" >"$work/summary" && status=0 ||
  status=$?
[ "$status" -eq 3 ] || fail "variants: exit $status, not 3"
grep -qF 'variant "old":' "$work/summary" || fail "summary: $(cat "$work/summary")"
grep -qF 'variant "new":' "$work/summary" || fail "summary: $(cat "$work/summary")"
grep -qF "VIOLATION: fastPointScan called on a host of build 997" \
  "$work/summary" || fail "summary: $(cat "$work/summary")"
grep -qF '"variants": [' "$work/variants-report.json" ||
  fail "report: no variants"
echo "ok: run writes the report, the summary and only the moved v lines"
