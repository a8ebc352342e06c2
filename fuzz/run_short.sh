#!/usr/bin/env bash
# A short fuzzing run of every target from the seed corpus and the target's
# regressions: half the time for the end-to-end target, the rest shared by
# the stage targets. Each runs as one process a core with fixed seeds and
# run counts, so that it gives the same answer every time on one build. Exits non-zero on any finding and says where its input
# is. Usage: fuzz/run_short.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source fuzz/fuzz_lib.sh
seconds=${1:-120}
stage_targets=(load_fuzzer module_fuzzer stream_fuzzer rows_fuzzer pt3_reader_fuzzer)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

end_to_end=$((seconds / 2))
stage=$(((seconds - end_to_end) / ${#stage_targets[@]}))
failed=0
fuzz_target convert_fuzzer "$((end_to_end > 0 ? end_to_end : 1))" "$work/convert_fuzzer" repeatable || failed=1
for target in "${stage_targets[@]}"; do
  fuzz_target "$target" "$((stage > 0 ? stage : 1))" "$work/$target" repeatable || failed=1
done
exit "$failed"
