#!/usr/bin/env bash
# The README's pictures (docs/pictures/) are what the examples draw today:
# scripts/make-pictures.sh, run into a fresh folder, gives the same bytes.
set -euo pipefail
host=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$src/scripts/make-pictures.sh" "$host" "$work" >/dev/null
# Carriage returns aside: a checkout on Windows may have added them.
for file in "$work"/*.svg; do
  name=$(basename "$file")
  [ -f "$src/docs/pictures/$name" ] ||
    { echo "docs/pictures/$name is missing: run scripts/make-pictures.sh" >&2; exit 1; }
  if ! diff <(tr -d '\r' <"$src/docs/pictures/$name") "$file" >"$work/diff"; then
    echo "docs/pictures/$name is out of date: run scripts/make-pictures.sh" >&2
    head -20 "$work/diff" >&2
    exit 1
  fi
done
for file in "$src"/docs/pictures/*.svg; do
  [ -f "$work/$(basename "$file")" ] ||
    { echo "$file is drawn by nothing: remove it" >&2; exit 1; }
done
echo "ok: the pictures in docs/pictures are current"
