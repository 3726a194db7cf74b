#!/usr/bin/env bash
# Draws the README's pictures, docs/pictures/*.svg, from the bundled
# examples: one per command, one per example scenario. Run it after a
# change to the examples or to the drawing, and commit the result.
#   bash scripts/make-pictures.sh [HOST [FOLDER]]
# HOST: the quorline-host to run (default build/default/bin/quorline-host);
# FOLDER: where to write (default docs/pictures). The commands run from the
# repository's root with relative paths, so each caption reads the same
# wherever the pictures are written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=${1:-$root/build/default/bin/quorline-host}
out=${2:-$root/docs/pictures}
case $host in /*) ;; *) host=$PWD/$host ;; esac
case $out in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$out"
cd "$root"

# name | arguments of quorline-host
pictures=(
  "quorline|run Quorline --fg examples/line_fg.obj --dialog key=7,key=q,key=a,ok"
  "point-xsymmetrize|run Point_XSymmetrize --fg examples/mirror_fg.obj --select 0-5"
  "point-ysymmetrize|run Point_YSymmetrize --fg examples/mirror_fg.obj --select 6-11"
  "point-zsymmetrize|run Point_ZSymmetrize --fg examples/mirror_fg.obj --select 12-17"
  "point-snapsew|run Point_SnapSew --fg examples/seam_fg.obj"
  "esebgconform|run EseBGConform --fg examples/tiny_fg.obj --bg examples/tiny_bg.obj --arg 0.3"
  "eselocalmrf|run EseLocalMrf --fg examples/line_fg.obj --bg examples/morph_bg.obj --dialog set=Ratio:30,ok"
  "sample|scenario examples/sample.json"
  "align-spacing|scenario examples/align_spacing.json"
  "symmetrize|scenario examples/symmetrize.json"
)
for entry in "${pictures[@]}"; do
  name=${entry%%|*} args=${entry#*|}
  # shellcheck disable=SC2086
  if ! "$host" $args --plot "$out/$name.svg" >/dev/null; then
    echo "make-pictures: $name: quorline-host $args failed" >&2
    exit 1
  fi
done
echo "wrote ${#pictures[@]} pictures to $out"
