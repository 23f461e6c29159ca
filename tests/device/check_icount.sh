#!/usr/bin/env bash
# The counting plugin under qemu-arm on a program whose regions differ by a
# known number of instructions, with and without NEON on the core.
set -euo pipefail
plugin=$1
probe=$2
sysroot=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for cpu in cortex-a15 cortex-a15,neon=off; do
  env -u QEMU_CPU qemu-arm -L "$sysroot" -cpu "$cpu" -plugin "$plugin,outfile=$out" "$probe"
  first=$(awk '$1 == "mark" && $2 == 1 {print $3}' "$out")
  second=$(awk '$1 == "mark" && $2 == 2 {print $3}' "$out")
  grep -q '^total [0-9]*$' "$out" || fail "$cpu: no total"
  [ -n "$first" ] && [ -n "$second" ] || fail "$cpu: marks missing: $(cat "$out")"
  [ $((second - first)) -eq 4000 ] || fail "$cpu: regions differ by $((second - first)), not 4000"
  echo "$cpu: $first and $second instructions, 4000 apart"
done
