#!/usr/bin/env bash
# Builds and runs every test suite: native, armhf under qemu-arm (with NEON and
# without), arm64 under qemu-aarch64, the device instruction counts of both
# ARM builds against their record, the address/undefined-behaviour and thread
# sanitizer builds, the fuzzers for a bounded time (FUZZ_SECONDS per target,
# default 60), then the Debian packages: built and checked, and last installed
# on this machine and purged again.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

for preset in native armhf arm64 asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" ${CI:+-DKELVANE_WERROR=ON} >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  if [ "$preset" = armhf ]; then
    # The device library on a core without NEON, where it must load and decide the same.
    echo "=== armhf-noneon ==="
    ctest --preset armhf-noneon -j "$jobs"
  fi
  if [ "$preset" = arm64 ]; then
    # Both ARM builds are there now: their instruction counts against the record.
    echo "=== device figures ==="
    bash tools/device-bench.sh --check
  fi
done

bash tools/fuzz.sh

echo "=== packages ==="
bash tools/package.sh
# The one test that changes the machine: an installed bundle is on every LV2
# host's path, so no other test may run after it (it purges on any exit).
echo "=== install test ==="
bash tests/package/install_test.sh
