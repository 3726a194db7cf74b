#!/usr/bin/env bash
# The module file exports `_mod_descrip` and nothing else.
set -euo pipefail
module=$1
exports=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort -u)
if [ "$exports" != "_mod_descrip" ]; then
  echo "expected _mod_descrip as the only export of $module, found:" >&2
  echo "$exports" >&2
  exit 1
fi
kind=$(nm -D --defined-only "$module" | awk '$3=="_mod_descrip"{print $2}')
case "$kind" in
  R|D) echo "ok: _mod_descrip ($kind) is the only export" ;;
  *) echo "_mod_descrip is not a data symbol (nm kind $kind)" >&2; exit 1 ;;
esac
