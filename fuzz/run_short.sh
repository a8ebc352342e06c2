#!/usr/bin/env bash
# A short fuzzing run from the seed corpus and every committed regression;
# exits non-zero on any finding. Usage: fuzz/run_short.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
./build-fuzz/fuzz/convert_fuzzer -dict=fuzz/midi.dict -max_total_time="$seconds" -timeout=1 \
  -malloc_limit_mb=64 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" fuzz/corpus fuzz/regressions
