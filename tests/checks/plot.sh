#!/usr/bin/env bash
# quorline-host --plot: the picture is well-formed SVG with no NaN or
# infinity on any input, a real renderer (rsvg-convert) draws it, and the
# moved points appear where they went: the colour of the rendered pixel at
# each point's computed place is read back.
set -euo pipefail
module=$1 host=$2 src=$3
here=$(cd "$(dirname "$0")" && pwd)
probe=$(dirname "$module")/../tests/fixtures/probe.p
if ! command -v rsvg-convert >/dev/null; then
  if [ "${CI:-}" = "true" ]; then
    echo "rsvg-convert is missing (librsvg2-bin): CI needs it" >&2
    exit 1
  fi
  echo "skipped: rsvg-convert not installed (librsvg2-bin)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
svg() { python3 "$here/plot_svg.py" "$@"; }
q() { "$host" --module "$module" "$@"; }

# Renders FILE.svg to FILE.png after checking it parses with finite numbers.
render() {
  svg valid "$1" || fail "$1 is not a valid picture"
  rsvg-convert "$1" -o "${1%.svg}.png" || fail "rsvg-convert refused $1"
}
# colours FILE.svg < LINES: each line "want|frame|low|high|point" holds
# (see plot_svg.py).
colours() { svg colours "$1" "${1%.svg}.png" || fail "$1: colours differ"; }

# One activation. Point 1 becomes point 0 mirrored across x = 0:
#   0 (3 1 2) selected    1 (0 0 0) -> (-3 1 2)
#   2 (-4 -2 -1)          3 (4 3 3)          (points 2 and 3 unselected)
# so the finite points span -4 -2 -1 to 4 3 3.
printf 'v 3 1 2\nv 0 0 0\nv -4 -2 -1\nv 4 3 3\n' >"$work/fg.obj"
q run Point_XSymmetrize --fg "$work/fg.obj" --select 0,1 \
  --plot "$work/one.svg" >"$work/summary"
grep -qxF "wrote $work/one.svg" "$work/summary" || fail "$(cat "$work/summary")"
render "$work/one.svg"
# The new place in every view; halfway along the move, the line.
colours "$work/one.svg" <<'EOF'
new|0|-4 -2 -1|4 3 3|-3 1 2
new|1|-4 -2 -1|4 3 3|-3 1 2
new|2|-4 -2 -1|4 3 3|-3 1 2
old|0|-4 -2 -1|4 3 3|0 0 0
old|1|-4 -2 -1|4 3 3|0 0 0
selected|1|-4 -2 -1|4 3 3|3 1 2
faint|1|-4 -2 -1|4 3 3|-4 -2 -1
empty|1|-4 -2 -1|4 3 3|2 -1 0
reddish|1|-4 -2 -1|4 3 3|-1.5 0.5 1
EOF
for text in "activation 1 of 1: Point_XSymmetrize" \
  "edit kept: 1 point moved" "4 foreground points (2 selected"; do
  grep -qF "$text" "$work/one.svg" || fail "caption lacks \"$text\""
done

# Two activations, stacked, over a background point at (-4 3 3):
#   Quorline sets x = 5 on points 0 and 1 and keeps the selection:
#     0 (3 1 2) -> (5 1 2), 1 (0 0 0) -> (5 0 0)
#   Point_SnapSew then moves point 1 onto point 0: (5 0 0) -> (5 1 2).
# Both find their points within -4 -2 -1 to 5 3 3.
cat >"$work/two.json" <<'JSON'
{"foreground": {"points": [[3, 1, 2], [0, 0, 0], [-4, -2, -1], [4, 3, 3]],
                "selected": "0,1"},
 "background": {"points": [[-4, 3, 3]]},
 "activations": [{"command": "Quorline", "dialog": "set=1:5,key=s,ok"},
                 {"command": "Point_SnapSew"}]}
JSON
q scenario "$work/two.json" --plot "$work/two.svg" >/dev/null
render "$work/two.svg"
colours "$work/two.svg" <<'EOF'
new|1|-4 -2 -1|5 3 3|5 0 0
old|1|-4 -2 -1|5 3 3|0 0 0
background|0|-4 -2 -1|5 3 3|-4 3 3
background|1|-4 -2 -1|5 3 3|-4 3 3
new|4|-4 -2 -1|5 3 3|5 1 2
old|4|-4 -2 -1|5 3 3|5 0 0
new|5|-4 -2 -1|5 3 3|5 1 2
EOF
grep -qF "activation 2 of 2: Point_SnapSew" "$work/two.svg" ||
  fail "no second section"

# A discarded edit: the probe moves point 1 by +1 on x, then ends with
# error 4. The new place is drawn hollow (its middle stays empty).
"$host" --module "$probe" run Shift --fg "$work/fg.obj" --select 1 --arg error=4 \
  --plot "$work/dropped.svg" >/dev/null && status=0 || status=$?
[ "$status" -eq 1 ] || fail "a discarded edit gave exit $status"
render "$work/dropped.svg"
colours "$work/dropped.svg" <<'EOF'
empty|1|-4 -2 -1|4 3 3|1 0 0
old|1|-4 -2 -1|4 3 3|0 0 0
EOF
grep -qF "edit discarded (done error 4): the moves of 1 point dropped" \
  "$work/dropped.svg" || fail "caption: discarded edit not said"

# Degenerate scenes still give a valid picture that renders. Each row:
# name | points | command | a caption text it must hold.
max=1.7976931348623157e308
cases=(
  "one point|[[1, 2, 3]]|Point_XSymmetrize|Warning: Need 2pts or more"
  "one place|[[5, 5, 5], [5, 5, 5], [5, 5, 5]]|Point_SnapSew|edit kept: 1 point moved"
  "far away|[[1e15, 1e15, 1e15], [1000000000000000.125, 1e15, 1e15]]|Point_XSymmetrize|edit kept"
  "largest doubles|[[$max, -$max, $max], [-$max, $max, -$max], [0, 0, 0], [$max, $max, $max]]|Point_SnapSew|largest move beyond the largest double"
  "not finite|[[\"nan\", 0, 0], [\"inf\", \"-inf\", 0], [1, 1, 1], [2, 2, 2]]|Point_XSymmetrize|left out of the drawing: 3 positions that are not finite"
  "subnormal|[[5e-324, 0, 0], [0, 5e-324, 0]]|Point_YSymmetrize|edit kept"
  "no points|[]|Point_SnapSew|0 foreground points"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name points command text <<<"$case"
  printf '{"foreground": {"points": %s}, "activations": [{"command": "%s"}]}\n' \
    "$points" "$command" >"$work/case.json"
  q scenario "$work/case.json" --plot "$work/case.svg" >/dev/null || true
  [ -s "$work/case.svg" ] || fail "$name: no picture"
  render "$work/case.svg"
  grep -qF "$text" "$work/case.svg" || fail "$name: caption lacks \"$text\""
  rm -f "$work/case.svg"
done

# Every scenario of the test suite, hostile hosts and scenes included,
# draws a valid picture.
pictures=()
for file in "$src"/tests/scenarios/*/*.json; do
  picture=$work/scenario-${#pictures[@]}.svg
  q scenario "$file" --plot "$picture" >/dev/null 2>&1 || true
  [ -s "$picture" ] || fail "$file: no picture"
  pictures+=("$picture")
done
svg valid "${pictures[@]}"

# Every text is escaped: a file name and an argument with XML's special
# characters, a control character and bytes that are not UTF-8.
cp "$work/fg.obj" "$work/a&b'c.obj"
q run EseBGConform --fg "$work/a&b'c.obj" --bg "$work/fg.obj" \
  --arg $'<0.5 &"\x01\xff>' --plot "$work/escaped.svg" >/dev/null
render "$work/escaped.svg"
# The command line quotes the name for a shell: 'DIR/a&b'\''c.obj'.
grep -qF "a&amp;b&apos;\&apos;&apos;c.obj&apos; --bg" "$work/escaped.svg" ||
  fail "file name not escaped: $(grep -F -m1 "c.obj" "$work/escaped.svg")"

# A large mesh is thinned for drawing only: the sew of 40003 points moves
# 20001 (beyond the bound of 20000 drawn: every 2nd), and of the 20002
# unmoved every 6th is drawn. The figures count every point.
python3 -c '
import sys
for i in range(40003):
    print("v %d %d 0" % (i % 200, i // 200))' >"$work/big.obj"
q run Point_SnapSew --fg "$work/big.obj" --plot "$work/big.svg" >/dev/null
svg valid "$work/big.svg"
for text in "edit kept: 20001 points moved" \
  "drawn: 3334 of 20002 unmoved foreground points (every 6th in file order)" \
  "10001 of 20001 moves (every 2nd in file order)"; do
  grep -qF "$text" "$work/big.svg" || fail "big: caption lacks \"$text\""
done
[ "$(svg count "$work/big.svg" "#d62728")" -eq $((3 * 10001)) ] ||
  fail "big: $(svg count "$work/big.svg" "#d62728") new places drawn"
[ "$(svg count "$work/big.svg" "#1f4e9c")" -eq $((3 * 3334)) ] ||
  fail "big: $(svg count "$work/big.svg" "#1f4e9c") unmoved points drawn"

# Variants: one section per variant and activation, each named.
cat >"$work/variants.json" <<'JSON'
{"foreground": {"points": [[1, 0, 0], [0, 0, 0]]},
 "activations": [{"command": "Point_XSymmetrize"}],
 "variants": [{"name": "new host"}, {"name": "old host", "host": {"build": 997}}]}
JSON
q scenario "$work/variants.json" --plot "$work/variants.svg" >/dev/null
render "$work/variants.svg"
for name in "new host" "old host"; do
  grep -qF "variant &quot;$name&quot;: activation 1 of 1" \
    "$work/variants.svg" || fail "no section for variant $name"
done

# A picture that cannot be written, or would replace another file of the
# run, stops the run before anything runs or is written (exit 2).
cp "$work/fg.obj" "$work/keep.obj"
bad=(
  "does not exist|run Point_XSymmetrize --fg $work/fg.obj -o $work/out.obj --plot $work/missing/p.svg"
  "is a folder|run Point_XSymmetrize --fg $work/fg.obj -o $work/out.obj --plot $work"
  "that --fg reads|run Point_XSymmetrize --fg $work/fg.obj -o $work/out.obj --plot $work/fg.obj"
  "and --plot name the same file|run Point_XSymmetrize --fg $work/fg.obj -o $work/out.obj --plot $work/out.obj"
  "that the scenario reads|scenario $work/two.json --plot $work/two.json"
  "names no file|run Point_XSymmetrize --fg $work/fg.obj -o $work/out.obj --plot $work/"
  "give a file name|run Point_XSymmetrize --fg $work/fg.obj -o $work/out.obj --plot -"
)
for case in "${bad[@]}"; do
  want=${case%%|*} args=${case#*|}
  # shellcheck disable=SC2086
  q $args >"$work/out" 2>&1 && status=0 || status=$?
  [ "$status" -eq 2 ] || fail "$args: exit $status, not 2"
  grep -qF "$want" "$work/out" || fail "$args: $(cat "$work/out")"
  [ ! -e "$work/out.obj" ] || fail "$args: wrote the mesh"
  cmp -s "$work/fg.obj" "$work/keep.obj" || fail "$args: changed the input"
done
echo "ok: the pictures parse, render, and show each move where it went"
