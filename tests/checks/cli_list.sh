#!/usr/bin/env bash
# quorline-host list --verbose: the module's descriptor words and its seven
# servers, with the module given and with the default one beside the
# program.
set -euo pipefail
module=$1 host=$2

for args in "--module $module list --verbose" "commands --verbose"; do
  # shellcheck disable=SC2086
  out=$("$host" $args)
  for want in "synchronisation word 0x04121994, interface version 3" \
              "machine word 0x300" "7 servers:" \
              "Quorline" "Point_XSymmetrize" "Point_YSymmetrize" \
              "Point_ZSymmetrize" "Point_SnapSew" "EseBGConform" \
              "EseLocalMrf" "spnt (0x50000)" "Zentrova (0x20000)"; do
    if ! grep -qF -- "$want" <<<"$out"; then
      echo "quorline-host $args: \"$want\" missing from:" >&2
      echo "$out" >&2
      exit 1
    fi
  done
done
echo "ok: list --verbose shows the descriptor and the seven servers"
