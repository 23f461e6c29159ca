#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (seconds per
# target: first argument or FUZZ_SECONDS, default 60). Any finding fails the run;
# the reproducer is left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
jobs=${JOBS:-$(nproc)}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

findings=build/fuzz/findings
mkdir -p "$findings"
status=0
# Every folder of seeds names its target: tests/fuzz/corpus/NAME for fuzz_NAME.
for corpus in tests/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  work=$(mktemp -d)
  echo "=== fuzz_$target for ${seconds}s ==="
  if ! build/fuzz/tests/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work" "$corpus" \
      2> "$findings/$target.log"; then
    echo "fuzz_$target found a fault:"; tail -40 "$findings/$target.log"; status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$findings/$target.log" || true
  fi
  rm -rf "$work"
done
exit $status
