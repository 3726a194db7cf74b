#!/usr/bin/env bash
# Selections beyond index lists, end to end: regions and files on the
# command line and in a scenario, and the error that names a bad term. The
# probe fixture moves the selected points by +1 on x, so the written mesh
# shows which points were selected.
set -euo pipefail
module=$1 host=$2 src=$3
probe=$(dirname "$module")/../tests/fixtures/probe.p
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
mesh=$src/examples/tiny_fg.obj  # x 0 1 2 3, y 0 0.25 -0.5 0.125

printf '# the last point only\n\n3  # by its index\n' >"$work/picked.txt"
# Each case: the selection | the indices that must move.
cases=(
  "y<0|2"
  "x >= 2|2 3"
  "sphere:1,0,0,1 and x>0|1"
  "box:0,-1,-1,1.5,0.1,1|0"
  "@$work/picked.txt|3"
  "0-1 and y>0|1"
)
for entry in "${cases[@]}"; do
  selection=${entry%|*} want=${entry#*|}
  "$host" --module "$probe" run Shift --fg "$mesh" --select "$selection" \
    -o "$work/out.obj" >"$work/summary" 2>&1 ||
    fail "--select '$selection': $(cat "$work/summary")"
  moved=
  for i in 0 1 2 3; do
    line=$((i + 2))
    if ! cmp -s <(sed -n "${line}p" "$mesh") <(sed -n "${line}p" "$work/out.obj" | tr -d '\r'); then
      moved="$moved $i"
    fi
  done
  [ "${moved# }" = "$want" ] ||
    fail "--select '$selection' moved [${moved# }], expected [$want]"
done

# A bad term: exit 2, the term named, nothing written.
rm -f "$work/out.obj"
"$host" --module "$probe" run Shift --fg "$mesh" --select 'x>0 and y<zz' \
  -o "$work/out.obj" >"$work/out" 2>&1 && status=0 || status=$?
[ "$status" -eq 2 ] || fail "bad selection: exit $status, not 2"
grep -qF -- '--select: "y<zz": "zz" is not a finite decimal number' "$work/out" ||
  fail "bad selection: $(cat "$work/out")"
[ ! -e "$work/out.obj" ] || fail "bad selection wrote a mesh"

# In a scenario, a layer's region is judged on that layer's own points and
# a file is found beside the scenario.
printf '1\n' >"$work/one.txt"
cat >"$work/regions.json" <<'JSON'
{"foreground": [{"points": [[0, 0, 0], [5, 0, 0]], "selected": "x>1"},
                {"points": [[0, 0, 0], [5, 0, 0]], "selected": "@one.txt"}],
 "activations": [{"command": "Shift"}],
 "expect": {"foreground": [[0, 0, 0], [6, 0, 0], [0, 0, 0], [6, 0, 0]]}}
JSON
"$host" --module "$probe" scenario "$work/regions.json" --check \
  >"$work/summary" 2>&1 || fail "scenario regions: $(cat "$work/summary")"
echo "ok: regions and files select the points they say"
