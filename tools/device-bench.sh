#!/usr/bin/env bash
# Kelvane's device figures: builds the armhf library, the device benchmark and
# the instruction-counting qemu plugin, runs the benchmark under qemu-arm on a
# cortex-a15 with NEON and with neon=off, and prints each figure beside its
# target and the recorded one (bench/device_figures.txt).
#   tools/device-bench.sh           print the figures
#   tools/device-bench.sh --check   also fail if a figure rose above the record (CI)
#   tools/device-bench.sh --record  write the measured figures as the record
set -euo pipefail
cd "$(dirname "$0")/.."
mode=()
case "${1:-}" in
  "") ;;
  --check|--record) mode=("$1") ;;
  *) echo "usage: $0 [--check | --record]" >&2; exit 2 ;;
esac

build=build/armhf
cmake --preset armhf >/dev/null
cmake --build --preset armhf -j "${JOBS:-6}" --target kelvane kelvane_device_bench kelvane_icount >/dev/null

runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT
for variant in neon noneon; do
  cpu=cortex-a15
  [ "$variant" = noneon ] && cpu=cortex-a15,neon=off
  # The processor comes from the command line only, whatever the caller's QEMU_CPU says.
  env -u QEMU_CPU qemu-arm -L /usr/arm-linux-gnueabihf -cpu "$cpu" \
    -plugin "$build/bench/icount/kelvane_icount.so,outfile=$runs/$variant.counts" \
    "$build/bench/kelvane_device_bench" "$build/kelvane.so" >"$runs/$variant.regions"
done
python3 bench/device_figures.py "$runs" bench/device_figures.txt "${mode[@]}"
