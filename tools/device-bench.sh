#!/usr/bin/env bash
# Kelvane's device figures: builds the armhf library, the device benchmark and
# the instruction-counting qemu plugin, runs the benchmark under qemu-arm on a
# cortex-a15 with NEON and with neon=off, and prints each figure (the worst
# over every class of material) beside the recorded one
# (bench/device_figures.txt) and its budget, met or missed, with the worst
# capture and full-chain blocks phase by phase: the plugin probes the
# library's calls of the phases (bench/device_probes.py).
#   tools/device-bench.sh           print the figures
#   tools/device-bench.sh --check   also fail if a figure rose more than 1 % above the record (CI)
#   tools/device-bench.sh --record  write the measured figures as the record
#   tools/device-bench.sh --library PATH/kelvane.so   the figures of another armhf build
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/armhf
library=$build/kelvane.so
mode=()
case "${1:-}" in
  "") ;;
  --check|--record) mode=("$1") ;;
  --library) [ $# -eq 2 ] || { echo "usage: $0 --library PATH/kelvane.so" >&2; exit 2; }; library=$(realpath "$2") ;;
  *) echo "usage: $0 [--check | --record | --library PATH/kelvane.so]" >&2; exit 2 ;;
esac

cmake --preset armhf >/dev/null
cmake --build --preset armhf -j "${JOBS:-6}" --target kelvane kelvane_device_bench kelvane_icount >/dev/null

runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT
python3 bench/device_probes.py arm-linux-gnueabihf-objdump "$library" >"$runs/probes"
for variant in neon noneon; do
  cpu=cortex-a15
  [ "$variant" = noneon ] && cpu=cortex-a15,neon=off
  # The processor comes from the command line only, whatever the caller's QEMU_CPU says.
  env -u QEMU_CPU qemu-arm -L /usr/arm-linux-gnueabihf -cpu "$cpu" \
    -plugin "$build/bench/icount/kelvane_icount.so,outfile=$runs/$variant.counts,probes=$runs/probes" \
    "$build/bench/kelvane_device_bench" "$library" >"$runs/$variant.regions" ||
    { echo "device figures: the benchmark failed on $cpu" >&2; exit 1; }
done
[ "$library" = "$build/kelvane.so" ] || echo "library: $library"
python3 bench/device_figures.py "$runs" bench/device_figures.txt "${mode[@]}"
