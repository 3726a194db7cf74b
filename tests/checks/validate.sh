#!/usr/bin/env bash
# quorline-host validate: the real module passes every case; each server of
# the hostile fixture fails (or crashes) the cases that reach its mistake,
# for the right reason, and passes the ones that do not; a seed replays the
# randomised cases; --isolate turns a module's crash into a report.
# QL_VALIDATE_FLAGS adds options (CI passes --quick on the slow legs).
set -euo pipefail
module=$1 host=$2 src=$3
hostile=$(dirname "$module")/../tests/fixtures/hostile.p
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
# shellcheck disable=SC2086
flags=(${QL_VALIDATE_FLAGS:-})

# The real module: every case passes.
"$host" --module "$module" validate --seed 7 "${flags[@]}" \
  --report "$work/real.json" >"$work/real.txt" && status=0 || status=$?
[ "$status" -eq 0 ] || fail "the real module: exit $status: $(grep -v '^passed' "$work/real.txt")"
bad=$(grep -Ev '^(passed|skipped) ' "$work/real.txt" | grep -Ev '^(validating |[0-9]+ passed, 0 failed)' || true)
[ -z "$bad" ] || fail "the real module: $bad"
tail -n1 "$work/real.txt" | grep -Eq '^[0-9]+ passed, 0 failed(, [0-9]+ skipped)?$' ||
  fail "totals: $(tail -n1 "$work/real.txt")"
lines=$(grep -Ec '^(passed|skipped) ' "$work/real.txt")
[ "$(grep -c '"status": ' "$work/real.json")" -eq "$lines" ] ||
  fail "the report does not hold the $lines cases"
for family in load globals ledger scan alloc coords dialog-fuzz repeat ids; do
  grep -Eq "^passed   $family(\.|$| )" "$work/real.txt" || fail "no passed $family case"
done

# The hostile fixture, on the families that reach its mistakes.
"$host" --module "$hostile" validate --seed 7 --timeout 20 "${flags[@]}" \
  --cases 'ledger.*,scan.*,globals.*,alloc.*' >"$work/hostile.txt" && status=0 || status=$?
[ "$status" -eq 3 ] || fail "the hostile fixture: exit $status, not 3"
expect() {  # STATUS CASE REASON-REGEX ($: no reason)
  local line="^$1 +$2  $3"
  [ "$3" != '$' ] || line="^$1 +$2\$"
  grep -Eq "$line" "$work/hostile.txt" ||
    fail "expected $1 $2 ($3), got: $(grep -F "  ${2//\\/}" "$work/hostile.txt" || echo nothing)"
}
while read -r verdict name reason; do
  expect "$verdict" "$name" "$reason"
done <<'TABLE'
failed ledger\.NoDoneWhenEmpty\.none-selected VIOLATION: the activation returned with its mesh-edit session still open
passed ledger\.NoDoneWhenEmpty\.all-selected $
failed ledger\.DoneTwice\.all-selected VIOLATION: done called a second time
failed scan\.WritesPastArray\.delivers-n\+1 VIOLATION: pntMove of point identifier 0x[0-9a-f]+, which the host never handed out
passed scan\.WritesPastArray\.delivers-n $
failed ledger\.MovesUnselected\.one-selected moved unselected foreground point 0
passed ledger\.MovesUnselected\.all-selected $
crashed ledger\.Crashes\.all-selected (SIGSEGV|exception 0xc0000005|.*AddressSanitizer: SEGV)
passed globals\.Crashes\.edit-refused $
failed ledger\.Hangs\.none-selected timed out after 20 s
passed ledger\.Hangs\.all-selected $
failed ledger\.LeaksOnCancel\.cancel VIOLATION: the activation leaked 1 heap block\(s\) of 64 byte\(s\)
passed ledger\.LeaksOnCancel\.all-selected $
passed alloc\.LeaksOnCancel 1 allocation call\(s\), each failed in turn
failed alloc\.DoneTwice with every allocation granted: VIOLATION: done called a second time
failed ledger\.ForgedState\.none-selected VIOLATION: done called with session state 0x[0-9a-f]+, which the host never handed out; ignored
passed ledger\.ForgedState\.all-selected $
failed ledger\.MovesForgedPoint\.one-selected VIOLATION: pntMove of point identifier 0x[0-9a-f]+, which the host never handed out; ignored$
passed ledger\.MovesForgedPoint\.all-selected $
failed ledger\.ReadsDestroyedControl\.all-selected VIOLATION: get: control 0 \(FloatControl "Offset"\) of panel "Offset" is destroyed$
passed ledger\.ReadsDestroyedControl\.cancel $
TABLE
tail -n1 "$work/hostile.txt" | grep -Eq '^[0-9]+ passed, [0-9]+ failed \([0-9]+ crashed\)' ||
  fail "hostile totals: $(tail -n1 "$work/hostile.txt")"

# The seed replays the randomised cases, and --cases picks by glob.
for run in 1 2; do
  "$host" --module "$module" validate --seed 12345 --cases 'dialog-fuzz.Quorline.*' \
    >"$work/fuzz$run.txt"
done
cmp -s "$work/fuzz1.txt" "$work/fuzz2.txt" || fail "the same seed gave other lines"
[ "$(grep -c '^passed   dialog-fuzz\.Quorline\.' "$work/fuzz1.txt")" -eq 3 ] ||
  fail "--cases: $(cat "$work/fuzz1.txt")"
grep -q '^validating .*seed 12345' "$work/fuzz1.txt" || fail "no seed line"
grep -q 'seed 12345' <(sed -n 2p "$work/fuzz1.txt") || fail "the case line has no seed"

# Bad usage changes nothing and says so.
"$host" --module "$work/none.p" validate >/dev/null 2>&1 && status=0 || status=$?
[ "$status" -eq 2 ] || fail "a missing module: exit $status, not 2"
"$host" --module "$module" validate -j 0 >/dev/null 2>&1 && status=0 || status=$?
[ "$status" -eq 2 ] || fail "-j 0: exit $status, not 2"

# --isolate: the crash becomes the second activation's record, exit 3.
cat >"$work/crash.json" <<'JSON'
{"foreground": {"points": [[0, 0, 0], [1, 0, 0]], "selected": "0"},
 "activations": [{"command": "MovesUnselected"}, {"command": "Crashes"}]}
JSON
"$host" --module "$hostile" scenario "$work/crash.json" --isolate \
  --report "$work/crash-report.json" >"$work/crash.txt" 2>&1 && status=0 || status=$?
[ "$status" -eq 3 ] || fail "--isolate crash: exit $status, not 3: $(cat "$work/crash.txt")"
grep -q 'VIOLATION: the module took the host process down in activation 2 (Crashes)' \
  "$work/crash.txt" || fail "--isolate summary: $(cat "$work/crash.txt")"
python3 - "$work/crash-report.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
acts = report["activations"]
assert report["exitCode"] == 3, report
assert len(acts) == 2 and acts[0]["command"] == "MovesUnselected", acts
assert acts[0]["done"] == {"error": 0, "selection": 0}, acts[0]
assert acts[1]["command"] == "Crashes" and acts[1]["crashed"], acts[1]
assert report["crashed"] == acts[1]["crashed"], report
PY
# A sound run gives the same report and exit code isolated or not.
"$host" --module "$module" run Point_XSymmetrize --fg "$src/examples/tiny_fg.obj" \
  --select 0,1 --report "$work/plain.json" -o "$work/plain.obj" >/dev/null
"$host" --module "$module" run Point_XSymmetrize --fg "$src/examples/tiny_fg.obj" \
  --select 0,1 --report "$work/isolated.json" -o "$work/isolated.obj" --isolate >/dev/null
cmp -s "$work/plain.json" "$work/isolated.json" || fail "--isolate changed the report"
cmp -s "$work/plain.obj" "$work/isolated.obj" || fail "--isolate changed the mesh"
echo "ok: validate passes the module, catches each planted mistake, replays its seed; --isolate survives a crash"
