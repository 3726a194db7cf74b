#!/usr/bin/env bash
# What quorline-host run says after each activation: the settings used, the
# counts and distances, refused and ignored dialog actions, and, when
# nothing happens, the module's message followed by the host's reason.
# One case per line of the table: the lines the summary must hold (in this
# order, consecutive when joined by "&&"), then the run's arguments.
set -euo pipefail
module=$1 host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

# Point 1 is already point 0 mirrored in x; point 3 is 2 from the mirror
# of point 2; point 4 is the pivot of an odd selection.
printf 'v 1 0 0\nv -1 0 0\nv 2 0 0\nv 0 0 0\nv 5 0 0\n' >"$work/fg.obj"
printf 'v 1.009 0.009 0\nv -1 0 0\nv 2 0 0\nv 0 0 0\nv 5 0 0.25\n' >"$work/bg.obj"
printf 'v 0 0 0\nv 1 0 0\nv 2 0 0\n' >"$work/small.obj"
fg=$work/fg.obj bg=$work/bg.obj small=$work/small.obj

# expected line(s) | arguments after "run"
cases=(
  "settings: radius 1 (the default: no argument gave one)|EseBGConform --fg $fg --bg $bg"
  "settings: radius 0.5 (from the argument)|EseBGConform --fg $fg --bg $bg --arg 0.5mm"
  "settings: radius 1 (the default: the argument does not begin with a number greater than 0)|EseBGConform --fg $fg --bg $bg --arg inf"
  "host: no selected point has a background point within the radius 0.01, so none moved|EseBGConform --fg $fg --bg $bg --select 0 --arg 0.01"
  "settings: morph ratio 25 % (each selected point goes that part of the way to the background point at its place)|EseLocalMrf --fg $fg --bg $bg --dialog set=Ratio:25,ok"
  "settings: mode 終点 (end point); axes X on, Y on, Z off; values X 5, Y 0, Z 0; even spacing off; keep selection off|Quorline --fg $fg --dialog key=2,key=q,key=w,ok"
  "pairing 5 points in file order; point 4 is the pivot&&pairs (source -> target): 0 -> 2, 1 -> 3 (2 pairs)&&settings: each target becomes its source mirrored across the plane x = 5|Point_XSymmetrize --fg $fg"
  "pairing 3 points in file order; point 4 is left alone|Point_SnapSew --fg $fg --select 0,2,4"
  "pairing 4 points in file order&&pairs (source -> target): 0 -> 1, 2 -> 3 (2 pairs)|Point_XSymmetrize --fg $fg --select 0-3"
  "4 of 5 points selected; 2 moved, 1 changed; largest move 2, mean 1|Point_XSymmetrize --fg $fg --select 0-3"
  "2 of 5 points selected; 1 moved, 0 changed; largest move 0, mean 0&&host: every moved point was already in its place: nothing changed|Point_XSymmetrize --fg $fg --select 0-1"
  "dialog action refused: set=Nope:1: no such control|Quorline --fg $fg --dialog set=Nope:1,key=q,ok"
  "dialog action ignored: key=z: neither the dialog nor the host takes this key|Quorline --fg $fg --dialog key=z,key=q,ok"
  "dialog action ignored: key=q: the dialog had closed|Quorline --fg $fg --dialog key=w,ok,key=q"
  "dialog action ignored: ok: no dialog opened|Point_SnapSew --fg $fg --dialog ok"
  "Warning: Need 2pts or more&&host: 0 of 5 points selected; select at least 2 with --select|Point_XSymmetrize --fg $fg --select none"
  "Warning: Not selected axis&&host: no axis is on: press q, w or e|Quorline --fg $fg --dialog ok"
  "Warning: non BG Layer&&host: the scene has no background: pass --bg|EseBGConform --fg $fg"
  "Warning: Mismatch FG/BG&&host: foreground 5 points, background 3; the morph pairs points by their place in the file, so both need the same number|EseLocalMrf --fg $fg --bg $small"
  "dialog \"Ese LocalMrf\": cancelled&&host: the dialog was cancelled, so nothing changes|EseLocalMrf --fg $fg --bg $bg --dialog cancel"
  "host: 0 of 5 points selected: nothing to work on; choose points with --select|EseLocalMrf --fg $fg --bg $bg --select none"
  "0 of 5 points selected; 0 moved&&host: 0 of 5 points selected: nothing to work on; choose points with --select|Quorline --fg $fg --select none"
)

for case in "${cases[@]}"; do
  want=${case%%|*} args=${case#*|}
  # shellcheck disable=SC2086
  "$host" --module "$module" run $args >"$work/summary" 2>&1 || true
  tr -d '\r' <"$work/summary" >"$work/lines"
  # The expected lines must stand one after the other, each indented.
  pattern=$(sed 's/&&/\n/g' <<<"$want" | sed 's/^/  /')
  count=$(wc -l <<<"$pattern")
  found=0
  total=$(wc -l <"$work/lines")
  for ((start = 1; start + count - 1 <= total; start++)); do
    if [ "$(sed -n "${start},$((start + count - 1))p" "$work/lines")" = "$pattern" ]; then
      found=1
      break
    fi
  done
  [ "$found" -eq 1 ] || fail "run $args: expected
$pattern
in:
$(cat "$work/lines")"
done

# In a scenario the advice names the scenario's keys, not run's options.
cat >"$work/nobg.json" <<'JSON'
{"foreground": {"points": [[0, 0, 0], [1, 0, 0]]},
 "activations": [{"command": "EseBGConform"}]}
JSON
"$host" --module "$module" scenario "$work/nobg.json" >"$work/summary" || true
grep -qxF '  host: the scene has no background: give the scenario a "background"' \
  "$work/summary" || fail "scenario: $(cat "$work/summary")"
# The report on standard output keeps its bytes: the summary goes to stderr.
"$host" --module "$module" scenario "$work/nobg.json" --report - \
  >"$work/report" 2>/dev/null || true
if grep -qF "host:" "$work/report"; then fail "the report holds the summary"; fi
echo "ok: the summary says what each activation used, did and why not"
