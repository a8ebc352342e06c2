#!/usr/bin/env bash
# A long fuzzing run of one target, by hand: fuzz/run_long.sh TARGET SECONDS.
# The corpus it grows stays in build-fuzz/corpus/TARGET for the next run.
# Exits non-zero on a finding and says where its input is.
set -euo pipefail
cd "$(dirname "$0")/.."
source fuzz/fuzz_lib.sh
if [ $# -ne 2 ]; then
  echo "usage: fuzz/run_long.sh TARGET SECONDS (TARGET: convert_fuzzer, load_fuzzer, module_fuzzer, stream_fuzzer, rows_fuzzer or pt3_reader_fuzzer)" >&2
  exit 2
fi
fuzz_target "$1" "$2" "build-fuzz/corpus/$1"
