#!/usr/bin/env bash
# Finding one's way in quorline-host: the commands in plain words, a
# command's dialog as it opens, --version, "did you mean" and the help.
set -euo pipefail
module=$1 host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
run() { "$host" "$@" 2>&1 | tr -d '\r'; }

# One line per command, the same under both names, no descriptor words.
run --module "$module" commands >"$work/commands"
run --module "$module" list >"$work/list"
cmp -s "$work/commands" "$work/list" || fail "list differs from commands"
[ "$(wc -l <"$work/commands")" -eq 7 ] || fail "$(cat "$work/commands")"
grep -qE '^Point_SnapSew +sew the selected points together in pairs' \
  "$work/commands" || fail "commands: $(cat "$work/commands")"
grep -qE '^EseBGConform +snap each selected point onto the nearest background' \
  "$work/commands" || fail "commands: $(cat "$work/commands")"
if grep -qF "0x" "$work/commands"; then fail "commands shows codes"; fi
if run list --help | grep -qF "(0x"; then fail "list --help shows codes"; fi

run --version | grep -qxE 'quorline-host [0-9]+\.[0-9]+\.[0-9]+' ||
  fail "--version: $(run --version)"
run --help | grep -qF "  4  scenario --check: the scenario's expectations were not met" ||
  fail "--help has no exit code 4"

# A slip in a subcommand, an option or a command name: exit 2 and the
# nearest word. Each case: the hint expected | the arguments.
cases=(
  'did you mean "commands"?|comands'
  'did you mean "scenario"?|scenaro x.json'
  'did you mean "--select"?|run Point_XSymmetrize --fg x.obj --selct 0-1'
  'did you mean "--check"?|scenario x.json --chek'
  'did you mean "--module"?|--modul x list'
  'did you mean "Point_XSymmetrize"?|--module '"$module"' dialog Point_XSymetrize'
)
for case in "${cases[@]}"; do
  want=${case%%|*} args=${case#*|}
  # shellcheck disable=SC2086
  "$host" $args >"$work/out" 2>&1 && status=0 || status=$?
  [ "$status" -eq 2 ] || fail "$args: exit $status, not 2"
  grep -qF "$want" "$work/out" || fail "$args: no '$want' in: $(cat "$work/out")"
done
# A word far from every name gets no guess.
"$host" xyzzy >"$work/out" 2>&1 || true
if grep -qF "did you mean" "$work/out"; then fail "guessed for xyzzy"; fi

# The alignment dialog as it opens: CP932 labels on build 2800 and UTF-8
# ones on build 2000 both read as Japanese; the even-spacing toggle starts
# ghosted; each control has its keys and its gloss.
run --module "$module" dialog Quorline >"$work/dialog"
for want in 'dialog "Quorline" as it opens on build 2800 (labels read as CP932)' \
            '"選択維持"' 'keep selection' '"\x03(j:1)X"' 'axis X on/off' \
            'item 0: " 始点: " start point, key 1' \
            'item 6: " 始終: " start to end, key 7' \
            'Enter or d confirms, Esc cancels'; do
  grep -qF -- "$want" "$work/dialog" || fail "dialog: no '$want' in: $(cat "$work/dialog")"
done
grep -E '^  9 +BoolButtonControl +" 均等" +0 +ghosted +a ' "$work/dialog" >/dev/null ||
  fail "dialog: even spacing: $(cat "$work/dialog")"
grep -E '^  4 +BoolButtonControl .* active +q ' "$work/dialog" >/dev/null ||
  fail "dialog: axis X: $(cat "$work/dialog")"
run --module "$module" dialog Quorline --build 2000 >"$work/dialog"
grep -qF 'item 0: " 始点 " start point' "$work/dialog" ||
  fail "dialog on 2000: $(cat "$work/dialog")"
run --module "$module" dialog EseLocalMrf >"$work/dialog"
grep -E '^  0 +PercentControl +"Ratio" +100 +active' "$work/dialog" >/dev/null ||
  fail "morph dialog: $(cat "$work/dialog")"
run --module "$module" dialog Point_SnapSew | grep -qxF "Point_SnapSew shows no dialog on build 2800" ||
  fail "a command without a dialog"
echo "ok: commands, dialog, --version, did you mean and the help"
