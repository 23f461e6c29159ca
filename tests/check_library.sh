#!/usr/bin/env bash
# Checks a built plug-in binary as a host's loader sees it: exactly one
# exported symbol (VSTPluginMain unless a third argument names another, as for
# the LV2 binary), nothing needed beyond libc and libm, the expected machine
# and ABI.
set -euo pipefail
lib=$1
machine=$2
export_name=${3:-VSTPluginMain}
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$lib" ] || fail "no library at $lib"

defined=$(readelf --wide --dyn-syms "$lib" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE") {print $8}' | sed 's/@.*//' | sort -u)
[ "$defined" = "$export_name" ] || fail "exported symbols are: $(echo $defined)"

needed=$(readelf --wide -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
for n in $needed; do
  case "$n" in
    libc.so.6|libm.so.6) ;;
    ld-linux*) ;;
    *) fail "needs $n" ;;
  esac
done

header=$(readelf --wide -h "$lib")
echo "$header" | grep -q "Type: *DYN" || fail "not a shared object"
case "$machine" in
  ARM)
    echo "$header" | grep -q "Class: *ELF32" || fail "not ELF32"
    echo "$header" | grep -q "Machine: *ARM" || fail "not ARM"
    echo "$header" | grep -q "hard-float" || fail "not the hard-float ABI"
    ;;
  AARCH64)
    echo "$header" | grep -q "Class: *ELF64" || fail "not ELF64"
    echo "$header" | grep -q "Machine: *AArch64" || fail "not AArch64"
    ;;
  X86-64)
    echo "$header" | grep -q "Class: *ELF64" || fail "not ELF64"
    echo "$header" | grep -q "Machine: *Advanced Micro Devices X86-64" || fail "not x86_64"
    ;;
  *) fail "no check for machine $machine" ;;
esac
# Position independent: no text relocations.
if readelf --wide -d "$lib" | grep -q TEXTREL; then fail "has text relocations"; fi
echo "library ok: exports $export_name only; needs: $(echo $needed)"
