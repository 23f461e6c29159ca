#!/usr/bin/env bash
# The main job: builds the plug-in, its LV2 bundle and its tools for this
# machine and for the devices (armhf, arm64), all that `cmake --install`
# installs, then renders the demo phrase through each library, prints the
# summaries, checks that the three renders are the same sample for sample and
# draws the demo's spectrogram. Listen to out/kelvane-demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

for preset in native armhf arm64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target kelvane_installable
done
mkdir -p out
echo "--- build/native/kelvane.so"
build/native/tools/kelvane-render --demo out/kelvane-demo.wav
echo "--- build/armhf/kelvane.so (under qemu-arm)"
qemu-arm -L /usr/arm-linux-gnueabihf build/armhf/tools/kelvane-render --demo out/kelvane-demo-armhf.wav
echo "--- build/arm64/kelvane.so (under qemu-aarch64)"
qemu-aarch64 -L /usr/aarch64-linux-gnu build/arm64/tools/kelvane-render --demo out/kelvane-demo-arm64.wav
# The three renders must agree sample for sample.
for target in armhf arm64; do
  if ! cmp -s <(sox -V1 out/kelvane-demo.wav -t f32 -) <(sox -V1 "out/kelvane-demo-$target.wav" -t f32 -); then
    echo "the $target render differs from the native one" >&2
    exit 1
  fi
done
echo "--- the three renders are the same, sample for sample"
sox -V1 out/kelvane-demo.wav -n spectrogram -t "Kelvane demo" -o out/kelvane-demo.png
echo "--- spectrogram: out/kelvane-demo.png"
