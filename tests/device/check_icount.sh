#!/usr/bin/env bash
# The counting plugin under qemu-user on a program whose regions differ by a
# known number of instructions, on every processor named (armhf: with and
# without NEON); probes at the two calls of its loop give spans that differ by
# as much.
#   check_icount.sh PLUGIN PROBE SYSROOT OBJDUMP QEMU CPU...
set -euo pipefail
plugin=$1
probe=$2
sysroot=$3
objdump=$4
qemu=$5
shift 5
fail() { echo "FAIL: $*" >&2; exit 1; }
out=$(mktemp)
probes=$(mktemp)
trap 'rm -f "$out" "$probes"' EXIT
# Each call of spin: a span of its own slot, from the call to the instruction after it.
"$objdump" -d --no-show-raw-insn -C "$probe" | awk '
  /^ *[0-9a-f]+:/ { address = $1; sub(":", "", address)
                    if (pending) { print address, "end", slot; pending = 0 }
                    if ($0 ~ /bl[ \t]+[0-9a-f]+ <\(anonymous namespace\)::spin\(int\)>/) { print address, "start", ++slot; pending = 1 } }
' >"$probes"
[ "$(wc -l <"$probes")" -eq 4 ] || fail "expected two calls of spin in the probe program: $(cat "$probes")"
for cpu in "$@"; do
  env -u QEMU_CPU "$qemu" -L "$sysroot" -cpu "$cpu" -plugin "$plugin,outfile=$out,probes=$probes" "$probe"
  first=$(awk '$1 == "mark" && $2 == 1 {print $3}' "$out")
  second=$(awk '$1 == "mark" && $2 == 2 {print $3}' "$out")
  grep -q '^total [0-9]*$' "$out" || fail "$cpu: no total"
  [ -n "$first" ] && [ -n "$second" ] || fail "$cpu: marks missing: $(cat "$out")"
  [ $((second - first)) -eq 4000 ] || fail "$cpu: regions differ by $((second - first)), not 4000"
  span1=$(awk '$1 == "span" && $2 == 1 {print $4}' "$out")
  span2=$(awk '$1 == "span" && $2 == 2 {print $4}' "$out")
  [ -n "$span1" ] && [ -n "$span2" ] || fail "$cpu: spans missing: $(cat "$out")"
  [ $((span2 - span1)) -eq 4000 ] || fail "$cpu: spans differ by $((span2 - span1)), not 4000"
  [ "$span1" -lt "$first" ] || fail "$cpu: the first span ($span1) is not inside its region ($first)"
  echo "$cpu: $first and $second instructions, 4000 apart; spans $span1 and $span2"
done
