#!/usr/bin/env bash
# Times whole-process conversions of large generated MIDI files against
# `cat FILE > /dev/null` and `midicsv FILE > /dev/null`, and prints medians,
# ratios and peak resident memory; then runs the stage microbenchmarks.
# Usage: bench/run.sh   (RUNS=N sets the runs per command, 5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}

need=()
command -v midicsv >/dev/null || need+=(midicsv)
[ -x /usr/bin/time ] || need+=(time)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null
data=build-bench/data
[ -f "$data/sparse.mid" ] || build-bench/bench/generate_midi "$data"
quellaro=${QUELLARO:-build-bench/quellaro}  # QUELLARO=path times another build
out=build-bench/out.txt

# Median wall time (s) and largest peak RSS (MB) of `runs` runs of a command.
measure() {
  local times=() rss=0 start end peak
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f %M -o build-bench/rss.txt "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(( end - start )))
    peak=$(tail -1 build-bench/rss.txt)
    (( peak > rss )) && rss=$peak
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  awk -v ns="$median" -v kb="$rss" 'BEGIN { printf "%.4f %.1f\n", ns / 1e9, kb / 1024 }'
}

printf '%-15s %-18s %10s %9s %12s %10s\n' file command "median s" "x cat" "midicsv/this" "peak MB"
for file in dense tracks sparse; do
  midi="$data/$file.mid"
  read -r cat_s cat_mb < <(measure cat "$midi")
  read -r csv_s csv_mb < <(measure midicsv "$midi")
  rows=("cat|$cat_s|$cat_mb" "midicsv|$csv_s|$csv_mb")
  for mode in 0 1 2 3; do
    [ "$file" != sparse ] && [ "$mode" != 0 ] && [ "$mode" != 2 ] && continue
    # Value 1 in modes 0 and 1 and 30 ticks in modes 2 and 3 give the dense
    # files the same 30-tick rows, so the modes differ only in their passes.
    value=1
    (( mode >= 2 )) && value=30
    read -r s mb < <(measure "$quellaro" "$midi" "$out" 0 "$mode" "$value")
    rows+=("quellaro mode $mode|$s|$mb")
  done
  for row in "${rows[@]}"; do
    IFS='|' read -r name s mb <<<"$row"
    awk -v f="$file ($(( $(stat -c %s "$midi") / 1000000 )) MB)" -v n="$name" -v s="$s" -v c="$cat_s" -v m="$csv_s" -v mb="$mb" \
      'BEGIN { printf "%-15s %-18s %10.4f %9.1f %12.1f %10.1f\n", f, n, s, s / c, m / s, mb }'
  done
done

echo
build-bench/bench/micro_benchmarks --benchmark_min_time=0.2
