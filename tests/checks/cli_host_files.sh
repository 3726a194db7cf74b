#!/usr/bin/env bash
# The host's own files: an output that would replace an input, is not a
# plain file, is read-only or lies in a missing folder is refused with exit
# 2 before anything runs; a long output name works; scenario text that is
# nested too deep, holds a number too large for a double or is not a
# regular file is refused with where; whole numbers on the command line are
# decimal only; --report-moves keeps the report small.
set -uo pipefail
module=$1 host=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "$*" >&2
  failures=$((failures + 1))
}
# The Windows build runs under wine, which shows POSIX links, FIFOs and
# devices as it pleases: those cases are the POSIX build's.
posix=true
case $host in *wine*) posix=false ;; esac

cp "$src/examples/tiny_fg.obj" "$work/in.obj"
printf 'keep me\n' >"$work/kept.obj"
run=("$host" --module "$module" run Point_XSymmetrize --select 0,1)

# refused NAME PATTERN ARGS...: exit 2, PATTERN on stderr, nothing on stdout
# (the summary would mean the command ran).
refused() {
  local name=$1 pattern=$2
  shift 2
  local status=0
  "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
  if [ "$status" -ne 2 ]; then
    fail "$name: exit $status, expected 2: $(cat "$work/stderr")"
  elif ! grep -qF -- "$pattern" "$work/stderr"; then
    fail "$name: \"$pattern\" missing from: $(cat "$work/stderr")"
  elif [ -s "$work/stdout" ]; then
    fail "$name: it ran: $(cat "$work/stdout")"
  fi
}

(cd "$work" && refused "-o is the input" \
  "-o ./in.obj: is the file in.obj that --fg reads" \
  "${run[@]}" --fg in.obj -o ./in.obj)
refused "--report is the input" "that --fg reads" \
  "${run[@]}" --fg "$work/in.obj" --report "$work//in.obj"
refused "--report is the module" "that --module reads" \
  "${run[@]}" --fg "$work/in.obj" --report "$module"
refused "missing folder" "the folder $work/none does not exist" \
  "${run[@]}" --fg "$work/in.obj" -o "$work/none/out.obj"
refused "report in a missing folder" "the folder $work/none does not exist" \
  "${run[@]}" --fg "$work/in.obj" -o "$work/out.obj" \
  --report "$work/none/r.json"
[ -e "$work/out.obj" ] && fail "-o written although --report could not be"
refused "-o and --report the same" "name the same file" \
  "${run[@]}" --fg "$work/in.obj" -o "$work/same.obj" \
  --report "$work/./same.obj"
cp "$work/kept.obj" "$work/readonly.obj"
chmod 444 "$work/readonly.obj"
refused "read-only output" "-o $work/readonly.obj: the file is read-only" \
  "${run[@]}" --fg "$work/in.obj" -o "$work/readonly.obj"
printf '{"activations": []}' >"$work/s.json"
refused "scenario report onto itself" "that the scenario reads" \
  "$host" --module "$module" scenario "$work/s.json" --report "$work/s.json"
printf '{"foreground": {"obj": "in.obj"}, "activations": []}' >"$work/o.json"
refused "scenario report onto its mesh" "in.obj that the scenario reads" \
  "$host" --module "$module" scenario "$work/o.json" --report "$work/in.obj"
if $posix; then
  ln -s kept.obj "$work/link.obj"
  refused "symbolic link output" "-o $work/link.obj: is a symbolic link" \
    "${run[@]}" --fg "$work/in.obj" -o "$work/link.obj"
  [ -L "$work/link.obj" ] || fail "the link was replaced"
  mkfifo "$work/fifo"
  refused "FIFO output" "is a FIFO (named pipe), not a regular file" \
    "${run[@]}" --fg "$work/in.obj" -o "$work/fifo"
  refused "device output" "-o /dev/null: is a device, not a regular file" \
    "${run[@]}" --fg "$work/in.obj" -o /dev/null
  refused "FIFO scenario" "cannot read $work/fifo: it is a FIFO" \
    timeout 10 "$host" --module "$module" scenario "$work/fifo"
  refused "device scenario" "cannot read /dev/zero: it is a device" \
    timeout 10 "$host" --module "$module" scenario /dev/zero
fi
[ "$(cat "$work/kept.obj")" = "keep me" ] || fail "kept.obj was changed"
[ "$(cat "$work/readonly.obj")" = "keep me" ] || fail "readonly.obj changed"
cmp -s "$work/in.obj" "$src/examples/tiny_fg.obj" || fail "in.obj changed"
[ "$(find "$work" -name '.*tmp*' | wc -l)" -eq 0 ] ||
  fail "temporary files left behind"

# A 250-character output name: the temporary name beside it must fit too.
long=$(printf 'm%.0s' $(seq 246)).obj
"${run[@]}" --fg "$work/in.obj" -o "$work/$long" --report "$work/$long.json" \
  >"$work/stdout" 2>"$work/stderr" ||
  fail "250-character output name: $(cat "$work/stderr")"
[ -s "$work/$long" ] || fail "the 250-character output was not written"

# Scenario text: where each fault is.
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
deep = '[' * 5000 + ']' * 5000
open(f'{work}/deep.json', 'w').write(
    '{"activations": [{"command": "Point_SnapSew",\n "expect": {"messages": '
    + deep + '}}]}')
open(f'{work}/huge.json', 'w').write(
    '{"foreground": {"points": [[0, 0, 0],\n  [1, 1e999, 0]]},'
    ' "activations": []}')
PY
refused "deep nesting" "deep.json:2:121: nested deeper than 100 levels" \
  "$host" --module "$module" scenario "$work/deep.json" --report -
refused "number too large" \
  "huge.json:2:7: foreground.points[1][1]: the number 1e999 is too large" \
  "$host" --module "$module" scenario "$work/huge.json"

# Whole numbers on the command line: decimal digits only, with leading
# zeros read as decimal.
for token in 0x10 +5 -5 12abc " 12" 2.5; do
  refused "--build $token" "\"$token\" is not a whole number in decimal" \
    "$host" --module "$module" dialog EseLocalMrf --build "$token"
done
if [ "$("$host" --module "$module" dialog Quorline --build 02000)" != \
  "$("$host" --module "$module" dialog Quorline --build 2000)" ]; then
  fail "--build 02000 is not build 2000"
fi

# --report-moves: all lists the moves, summary counts them, none leaves
# them out; the final positions are there at every level.
for level in all summary none; do
  "${run[@]}" --fg "$work/in.obj" --report "$work/$level.json" \
    --report-moves "$level" >/dev/null || fail "--report-moves $level failed"
  grep -qF '"foreground": [' "$work/$level.json" ||
    fail "--report-moves $level: no final positions"
done
grep -qF '"layer": "foreground"' "$work/all.json" || fail "all: no move list"
grep -qF '"count": 1' "$work/summary.json" || fail "summary: no count"
grep -qF '"layer"' "$work/summary.json" && fail "summary: lists the moves"
grep -qF '"moves"' "$work/none.json" && fail "none: has moves"
refused "--report-moves typo" "--report-moves" \
  "${run[@]}" --fg "$work/in.obj" --report - --report-moves some

[ "$failures" -eq 0 ] && echo "ok: the host's own files and numbers"
exit $((failures != 0))
