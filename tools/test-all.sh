#!/usr/bin/env bash
# Builds and runs every test suite: native, armhf under qemu-arm, the address/
# undefined-behaviour and thread sanitizer builds, then the fuzzers for a
# bounded time (FUZZ_SECONDS per target, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

for preset in native armhf asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" ${CI:+-DKELVANE_WERROR=ON} >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

bash tools/fuzz.sh
