#!/usr/bin/env bash
# The main job: builds the plug-in, its LV2 bundle and its tools for this
# machine and for the device (armhf), all that `cmake --install` installs,
# then renders the demo phrase through each library and prints the summaries.
# Listen to out/kelvane-demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

for preset in native armhf; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target kelvane_installable
done
mkdir -p out
echo "--- build/native/kelvane.so"
build/native/tools/kelvane-render --demo out/kelvane-demo.wav
echo "--- build/armhf/kelvane.so (under qemu-arm)"
qemu-arm -L /usr/arm-linux-gnueabihf build/armhf/tools/kelvane-render --demo out/kelvane-demo-armhf.wav
# sox comes with tools/setup.sh; without it there is no picture to point at.
if command -v sox >/dev/null; then
  sox out/kelvane-demo.wav -n spectrogram -t "kelvane-render --demo" -o out/kelvane-demo.png
  echo "--- spectrogram: out/kelvane-demo.png"
fi
