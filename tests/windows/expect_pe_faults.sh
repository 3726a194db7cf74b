#!/usr/bin/env bash
# expect_pe_faults.sh CHECK_PE LOOSE_DLL: check_pe.sh must reject a module
# linked the wrong way (every symbol exported, the compiler's runtime as
# DLLs, no version resource) for exactly those reasons, and still see that
# it is a PE32+ DLL for x86-64.
set -uo pipefail
check_pe=$1
dll=$2

output=$(bash "$check_pe" "$dll")
status=$?
printf '%s\n' "$output"

problems=0
expect() {
  if ! grep -Eq -- "$1" <<<"$output"; then
    echo "expect_pe_faults: no line matching: $1" >&2
    problems=$((problems + 1))
  fi
}
[ $status -eq 1 ] || { echo "expect_pe_faults: check_pe.sh exited $status, expected 1" >&2; problems=$((problems + 1)); }
expect '^ok: format: PE32\+ for x86-64$'
expect '^ok: format: a DLL$'
expect '^FAIL: exports: expected _mod_descrip only, found [0-9]+ name'
expect '^FAIL: imports: .*libstdc\+\+-6\.dll'
expect '^FAIL: imports: .*libgcc_s_seh-1\.dll'
expect '^FAIL: version: version\.languages: expected "1041"'
expect '^FAIL: version: version\.string\.OriginalFilename: expected "Quorline\.dll"'
if grep -q '^FAIL: format' <<<"$output"; then
  echo "expect_pe_faults: the format checks failed on a PE32+ DLL" >&2
  problems=$((problems + 1))
fi
[ $problems -eq 0 ] && echo "expect_pe_faults: check_pe.sh caught every fault"
exit $((problems > 0))
