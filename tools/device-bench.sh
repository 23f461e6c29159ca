#!/usr/bin/env bash
# Kelvane's device figures: builds the armhf and the arm64 library, the device
# benchmark and the instruction-counting qemu plugin, runs the benchmark under
# qemu-arm on a cortex-a15 with NEON and with neon=off, and under qemu-aarch64
# on a cortex-a72, and prints each figure (the worst over every class of
# material) beside the recorded one (bench/device_figures.txt) and its
# budget, met or missed, with the worst capture and full-chain blocks phase
# by phase: the plugin probes the library's calls of the phases
# (bench/device_probes.py).
#   tools/device-bench.sh           print the figures
#   tools/device-bench.sh --check   also fail if a figure rose more than 1 % above the record (CI)
#   tools/device-bench.sh --record  write the measured figures as the record
#   tools/device-bench.sh --library PATH/kelvane.so   the figures of another armhf or arm64 build
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A library=([armhf]=build/armhf/kelvane.so [arm64]=build/arm64/kelvane.so)
mode=()
case "${1:-}" in
  "") ;;
  --check|--record) mode=("$1") ;;
  --library)
    [ $# -eq 2 ] || { echo "usage: $0 --library PATH/kelvane.so" >&2; exit 2; }
    other=$(realpath "$2")
    # The ELF header's machine field says which target's figures it gives.
    case "$(od -An -tu2 -j18 -N2 "$other" | tr -d ' ')" in
      40) library[armhf]=$other ;;
      183) library[arm64]=$other ;;
      *) echo "device figures: $2 is neither an armhf nor an arm64 library" >&2; exit 2 ;;
    esac
    echo "library: $other" ;;
  *) echo "usage: $0 [--check | --record | --library PATH/kelvane.so]" >&2; exit 2 ;;
esac

for preset in armhf arm64; do
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset -j "${JOBS:-6}" --target kelvane kelvane_device_bench kelvane_icount >/dev/null
done

runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT
python3 bench/device_probes.py arm-linux-gnueabihf-objdump "${library[armhf]}" >"$runs/armhf.probes"
python3 bench/device_probes.py aarch64-linux-gnu-objdump "${library[arm64]}" >"$runs/arm64.probes"
# variant, build, qemu, sysroot, processor; the runs are independent and
# single-threaded, so they run side by side.
pids=()
for run in "neon armhf qemu-arm arm-linux-gnueabihf cortex-a15" \
           "noneon armhf qemu-arm arm-linux-gnueabihf cortex-a15,neon=off" \
           "arm64 arm64 qemu-aarch64 aarch64-linux-gnu cortex-a72"; do
  read -r variant build qemu sysroot cpu <<<"$run"
  # The processor comes from the command line only, whatever the caller's QEMU_CPU says.
  ( env -u QEMU_CPU "$qemu" -L "/usr/$sysroot" -cpu "$cpu" \
      -plugin "build/$build/bench/icount/kelvane_icount.so,outfile=$runs/$variant.counts,probes=$runs/$build.probes" \
      "build/$build/bench/kelvane_device_bench" "${library[$build]}" >"$runs/$variant.regions" ||
      { echo "device figures: the benchmark failed on $build $cpu" >&2; exit 1; } ) &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ] || exit 1
python3 bench/device_figures.py "$runs" bench/device_figures.txt "${mode[@]}"
