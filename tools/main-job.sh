#!/usr/bin/env bash
# The main job: builds the plug-in for the device (armhf) and for this machine,
# then shows what a host sees when it loads each.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

for preset in native armhf; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target kelvane kelvane-info
done
echo "--- build/native/kelvane.so"
build/native/tools/kelvane-info build/native/kelvane.so
echo "--- build/armhf/kelvane.so (under qemu-arm)"
qemu-arm -L /usr/arm-linux-gnueabihf build/armhf/tools/kelvane-info build/armhf/kelvane.so
