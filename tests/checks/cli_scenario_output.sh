#!/usr/bin/env bash
# scenario -o DIR: each layer's final points as OBJ, an OBJ layer keeping
# every byte but its moved v lines, inline layers as fg/bg files; an input
# is never overwritten and two layers never share a file. The probe
# fixture moves the selected points by +1 on x.
set -euo pipefail
module=$1 host=$2 src=$3
probe=$(dirname "$module")/../tests/fixtures/probe.p
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
scenario() { "$host" --module "$probe" scenario "$@"; }

# An OBJ foreground (comment, face, CRLF-free), an OBJ background, points 1
# and 2 of the foreground selected.
mkdir -p "$work/in"
cp "$src/examples/tiny_fg.obj" "$src/examples/tiny_bg.obj" "$work/in/"
cat >"$work/in/scene.json" <<'JSON'
{"foreground": {"obj": "tiny_fg.obj", "selected": "1-2"},
 "background": {"obj": "tiny_bg.obj"},
 "activations": [{"command": "Shift"}]}
JSON
scenario "$work/in/scene.json" -o "$work/out" >"$work/summary" ||
  fail "scenario -o: $(cat "$work/summary")"
expected=$(sed -e '3s/.*/v 2 0.25 0/' -e '4s/.*/v 3 -0.5 0/' \
  "$src/examples/tiny_fg.obj")
[ "$(tr -d '\r' <"$work/out/tiny_fg.obj")" = "$expected" ] ||
  fail "foreground: $(diff <(echo "$expected") "$work/out/tiny_fg.obj")"
cmp -s "$work/out/tiny_bg.obj" "$src/examples/tiny_bg.obj" ||
  fail "the unmoved background changed"
grep -qE "^wrote .*tiny_fg\.obj" "$work/summary" ||
  fail "summary: $(cat "$work/summary")"

# Inline points: fg-N.obj for a list of layers, bg.obj for one layer.
cat >"$work/inline.json" <<'JSON'
{"foreground": [{"points": [[0, 0, 0]], "selected": "none"},
                {"points": [[1, 2, 3], [0.5, "nan", -0.0]]}],
 "background": {"points": [[7, 8, 9]]},
 "activations": [{"command": "Shift"}]}
JSON
scenario "$work/inline.json" -o "$work/inline" >"$work/summary" ||
  fail "inline: $(cat "$work/summary")"
[ "$(cat "$work/inline/fg-0.obj")" = "v 0 0 0" ] ||
  fail "fg-0.obj: $(cat "$work/inline/fg-0.obj")"
[ "$(cat "$work/inline/fg-1.obj")" = "$(printf 'v 2 2 3\nv 1.5 nan -0')" ] ||
  fail "fg-1.obj: $(cat "$work/inline/fg-1.obj")"
[ "$(cat "$work/inline/bg.obj")" = "v 7 8 9" ] ||
  fail "bg.obj: $(cat "$work/inline/bg.obj")"

# The inputs' own folder: refused before anything runs, inputs untouched.
scenario "$work/in/scene.json" -o "$work/in" >"$work/out.txt" 2>&1 &&
  status=0 || status=$?
[ "$status" -eq 2 ] || fail "input folder: exit $status, not 2"
grep -qF "is the input" "$work/out.txt" || fail "input folder: $(cat "$work/out.txt")"
cmp -s "$work/in/tiny_fg.obj" "$src/examples/tiny_fg.obj" ||
  fail "the input was overwritten"

# Two layers of one name: refused.
mkdir -p "$work/a" "$work/b"
cp "$src/examples/tiny_fg.obj" "$work/a/mesh.obj"
cp "$src/examples/tiny_bg.obj" "$work/b/mesh.obj"
cat >"$work/clash.json" <<'JSON'
{"foreground": {"obj": "a/mesh.obj"}, "background": {"obj": "b/mesh.obj"},
 "activations": [{"command": "Shift"}]}
JSON
rm -rf "$work/clash"
scenario "$work/clash.json" -o "$work/clash" >"$work/out.txt" 2>&1 &&
  status=0 || status=$?
[ "$status" -eq 2 ] || fail "clash: exit $status, not 2"
grep -qF "foreground and background would both be written to" \
  "$work/out.txt" || fail "clash: $(cat "$work/out.txt")"
[ ! -e "$work/clash/mesh.obj" ] || fail "clash: a file was written"

# Variants: one folder each.
cat >"$work/variants.json" <<'JSON'
{"foreground": {"points": [[0, 0, 0]]},
 "activations": [{"command": "Shift"}],
 "variants": [{"host": {"build": 997}}, {"host": {"build": 2800}}]}
JSON
scenario "$work/variants.json" -o "$work/variants" >"$work/summary" 2>&1 ||
  fail "variants: $(cat "$work/summary")"
for n in 0 1; do
  [ "$(cat "$work/variants/variant-$n/fg.obj")" = "v 1 0 0" ] ||
    fail "variant $n: $(cat "$work/variants/variant-$n/fg.obj")"
done
echo "ok: scenario -o writes every layer and never an input"
