#!/usr/bin/env bash
# check_pe.sh DLL: the Windows module file is what the host loads and what a
# user installs:
# - a PE32+ DLL for x86-64;
# - its export table holds `_mod_descrip` only, undecorated, and it is data;
# - it imports system DLLs only (no compiler runtime beside it), and takes
#   the desktop, global memory and clipboard calls from them;
# - its version resource: language 1041, file version 0.2.4.2, product
#   version 1.0.0.0, original file name "Quorline.dll".
# Every check prints "ok: CHECK: ..." or "FAIL: CHECK: ..."; exit 1 when any
# failed, 2 when the file cannot be read.
# OBJDUMP and PYTHON name the tools (defaults: the mingw-w64 objdump, python3).
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: check_pe.sh DLL" >&2
  exit 2
fi
dll=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
python=${PYTHON:-python3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

failures=0
fail() {
  echo "FAIL: $1: $2"
  failures=$((failures + 1))
}
pass() { echo "ok: $1: $2"; }

if [ ! -f "$dll" ]; then
  echo "check_pe: no such file: $dll" >&2
  exit 2
fi
if ! header=$("$objdump" -f "$dll" 2>&1) || ! private=$("$objdump" -p "$dll" 2>&1); then
  echo "check_pe: $objdump cannot read $dll:" >&2
  echo "$header" >&2
  exit 2
fi
if ! facts=$("$python" "$here/pe_facts.py" "$dll"); then
  exit 2
fi
fact() { printf '%s\n' "$facts" | sed -n "s/^$1=//p"; }

# Format: PE32+ for x86-64, a DLL.
if grep -q 'file format pei-x86-64' <<<"$header" &&
   grep -q 'architecture: i386:x86-64' <<<"$header" &&
   grep -Eq '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)' <<<"$private" &&
   [ "$(fact machine)" = 0x8664 ] && [ "$(fact magic)" = 0x20b ]; then
  pass format "PE32+ for x86-64"
else
  fail format "not PE32+ for x86-64: $(grep -m1 'file format' <<<"$header")"
fi
if sed -n '/^Characteristics/,/^$/p' <<<"$private" | grep -Eq '^[[:space:]]+DLL$'; then
  pass format "a DLL"
else
  fail format "the DLL flag is not set"
fi

# Exports: exactly `_mod_descrip`, by name, pointing at data.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$private" |
          sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p')
address_count=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]\{8\}\)$/\1/p' <<<"$private")
if [ "$exports" = "_mod_descrip" ] && [ "$address_count" = 00000001 ]; then
  pass exports "_mod_descrip only"
else
  fail exports "expected _mod_descrip only, found $(grep -c . <<<"$exports") name(s) for ${address_count:-no} address(es): $(head -5 <<<"$exports" | tr '\n' ' ')"
fi
if [ "$(fact export._mod_descrip.executable)" = 0 ]; then
  pass exports "_mod_descrip is data (in $(fact export._mod_descrip.section))"
else
  fail exports "_mod_descrip is not a data export (section $(fact export._mod_descrip.section))"
fi

# Imports: system DLLs only.
imports=$(sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' <<<"$private")
foreign=()
while IFS= read -r name; do
  [ -n "$name" ] || continue
  case "${name,,}" in
    kernel32.dll | user32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) foreign+=("$name") ;;
  esac
done <<<"$imports"
if [ ${#foreign[@]} -eq 0 ] && [ -n "$imports" ]; then
  pass imports "$(tr '\n' ' ' <<<"$imports")"
else
  fail imports "not a system DLL: ${foreign[*]:-(no imports at all)}"
fi

# The module's Windows calls are the system's own, imported by name.
imported=$(awk '/^[[:space:]]*DLL Name:/ { dll = $3; next }
                /^[[:space:]]*$/ { dll = "" }
                dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 3 { print toupper(dll) " " $3 }' <<<"$private")
absent=()
for call in USER32.DLL:GetDesktopWindow USER32.DLL:GetClientRect \
            USER32.DLL:OpenClipboard USER32.DLL:EmptyClipboard \
            USER32.DLL:SetClipboardData USER32.DLL:CloseClipboard \
            KERNEL32.DLL:GlobalAlloc KERNEL32.DLL:GlobalLock \
            KERNEL32.DLL:GlobalUnlock KERNEL32.DLL:GlobalFree; do
  grep -qx "${call%%:*} ${call#*:}" <<<"$imported" || absent+=("${call#*:}")
done
if [ ${#absent[@]} -eq 0 ]; then
  pass imports "the desktop, global memory and clipboard calls come from USER32 and KERNEL32"
else
  fail imports "not imported from the system: ${absent[*]}"
fi

# Version resource.
expect_version() {
  local key=$1 expected=$2 actual
  actual=$(fact "$key")
  if [ "$actual" = "$expected" ]; then
    pass version "$key $actual"
  else
    fail version "$key: expected \"$expected\", got \"$actual\""
  fi
}
expect_version version.languages 1041
expect_version version.file 0.2.4.2
expect_version version.product 1.0.0.0
expect_version version.table 041103a4
expect_version version.translation 1041/932
expect_version version.string.FileVersion 0.2.4.2
expect_version version.string.ProductVersion 1.0.0.0
expect_version version.string.OriginalFilename Quorline.dll
expect_version version.string.FileDescription Quorline
expect_version version.string.ProductName Quorline

if [ $failures -ne 0 ]; then
  echo "check_pe: $dll: $failures check(s) failed"
  exit 1
fi
echo "check_pe: $dll: all checks passed"
