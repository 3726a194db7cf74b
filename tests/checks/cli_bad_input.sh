#!/usr/bin/env bash
# Bad input ends with exit code 2, a clear message, and nothing written.
set -uo pipefail
module=$1 host=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'v 0 0 0\nv 1 0 0\nv 1 oops 0\n' >"$work/bad.obj"
printf 'keep me\n' >"$work/out.obj"
failures=0

# expect_failure NAME PATTERN COMMAND...: exit 2 and PATTERN on stderr.
expect_failure() {
  local name=$1 pattern=$2
  shift 2
  local status=0
  "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
  if [ "$status" -ne 2 ]; then
    echo "$name: exit $status, expected 2; the program said:" >&2
    cat "$work/stderr" >&2
    failures=$((failures + 1))
  elif ! grep -qF -- "$pattern" "$work/stderr"; then
    echo "$name: \"$pattern\" missing from:" >&2
    cat "$work/stderr" >&2
    failures=$((failures + 1))
  fi
}

expect_failure "bad OBJ" "bad.obj:3: a v line needs three numbers" \
  "$host" --module "$module" run Point_XSymmetrize --fg "$work/bad.obj" \
  -o "$work/out.obj"
expect_failure "unknown command" \
  "unknown command \"Point_WSymmetrize\"; the module offers Quorline" \
  "$host" --module "$module" run Point_WSymmetrize \
  --fg "$src/examples/tiny_fg.obj" -o "$work/out.obj"
expect_failure "selection out of range" "--select: index 9 is out of range" \
  "$host" --module "$module" run Point_XSymmetrize \
  --fg "$src/examples/tiny_fg.obj" --select 0,9 -o "$work/out.obj"
expect_failure "missing module" "module file not found" \
  "$host" --module "$work/none.p" run Point_XSymmetrize \
  --fg "$src/examples/tiny_fg.obj" -o "$work/out.obj"
expect_failure "not a module" "is not a module" \
  "$host" --module "$work/bad.obj" list
expect_failure "missing mesh" "cannot read $work/absent.obj" \
  "$host" --module "$module" run Point_XSymmetrize --fg "$work/absent.obj"
expect_failure "unknown option" "--frog" \
  "$host" --module "$module" run Point_XSymmetrize \
  --fg "$src/examples/tiny_fg.obj" --frog x
# Meshes that are not what they seem: each is refused with a message that
# says why, instead of being read as something else (or read forever).
printf '\xff\xfev\0 \0001\0 \0002\0 \0003\0\n\0' >"$work/utf16.obj"
expect_failure "UTF-16 OBJ" "utf16.obj: the file is UTF-16 (little-endian) text" \
  "$host" --module "$module" run Point_XSymmetrize --fg "$work/utf16.obj" \
  -o "$work/out.obj"
case "$host" in
  *under-wine*) ;;  # devices and FIFOs are the POSIX build's
  *)
    expect_failure "device as mesh" \
      "cannot read /dev/zero: it is a device, not a regular file" \
      timeout 20 "$host" --module "$module" run Point_XSymmetrize \
      --fg /dev/zero -o "$work/out.obj"
    mkfifo "$work/pipe.obj"
    expect_failure "FIFO as mesh" "it is a pipe (FIFO), not a regular file" \
      timeout 20 "$host" --module "$module" run Point_XSymmetrize \
      --fg "$src/examples/tiny_fg.obj" --bg "$work/pipe.obj" \
      -o "$work/out.obj"
    ;;
esac
printf 'v 0 0 0\nv 1 2 3\0\r\n' >"$work/nulbyte.obj"
expect_failure "NUL in a line" 'nulbyte.obj:2: a v line needs three numbers; coordinate 3 is "3\0"' \
  "$host" --module "$module" run Point_XSymmetrize --fg "$work/nulbyte.obj" \
  -o "$work/out.obj"
printf 'v 0 0 0\nv +-1 0 0\n' >"$work/signs.obj"
expect_failure "two signs" 'signs.obj:2: a v line needs three numbers; coordinate 1 is "+-1"' \
  "$host" --module "$module" run Point_XSymmetrize --fg "$work/signs.obj" \
  -o "$work/out.obj"

printf '{"activations": [{"command": "Quorline", "dialg": "ok"}]}' \
  >"$work/typo.json"
expect_failure "scenario key" "typo.json: activations[0].dialg: unknown key" \
  "$host" --module "$module" scenario "$work/typo.json"
# A key that is not one UTF-8 character (an overlong encoding of NUL) and a
# typed value with a NUL inside it are refused, not read as something else.
expect_failure "malformed key" 'bad dialog action "key=' \
  "$host" --module "$module" run Quorline --fg "$src/examples/line_fg.obj" \
  --dialog "$(printf 'key=\300\200')" -o "$work/out.obj"
printf '{"activations": [{"command": "EseLocalMrf", "dialog": "%s"}]}' \
  'set=Ratio:5\u0000x' >"$work/value_with_zero_byte.json"
expect_failure "NUL in a value" "activations[0].dialog: bad dialog action" \
  "$host" --module "$module" scenario "$work/value_with_zero_byte.json"

if [ "$(cat "$work/out.obj")" != "keep me" ]; then
  echo "the -o target was changed by a failed run" >&2
  failures=$((failures + 1))
fi
leftovers=$(find "$work" -name '.*tmp*' | wc -l)
if [ "$leftovers" -ne 0 ]; then
  echo "temporary files left behind" >&2
  failures=$((failures + 1))
fi
"$host" --help >/dev/null || { echo "--help failed" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "ok: bad input gives exit 2 and writes nothing"
exit $((failures != 0))
