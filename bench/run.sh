#!/usr/bin/env bash
# Times whole-process conversions against `cat FILE > /dev/null` and
# `midicsv FILE > /dev/null` on large generated MIDI files and on a small real
# file that fills a module, and checks the speed and memory targets:
#   dense (100 MB, one track), modes 0 and 2 and --auto: at least 80 times faster than
#     midicsv and at most 5 times cat;
#   tracks (20 MB, 16 tracks), any one track: at most 3 times cat; --auto, which
#     merges all 16: at most 5 times cat;
#   --auto on dense and tracks: at most 2 times --list (the scan alone);
#   a small real file with a full module: at most 2.5 times cat;
#   every conversion: peak heap at most 16 MB, peak resident memory at most
#     the file size plus 16 MB.
# The commands of one file run in turn, round after round, so that a change in
# the machine's load touches them all alike; each figure is the median of the
# rounds. Then the stage microbenchmarks run.
# Usage: bench/run.sh
#   RUNS=N          rounds (5 by default, never fewer)
#   QUELLARO=PATH   times another build
#   SMALL=FILE      the small file (a real one that fills 48 patterns in mode 0)
#   REFERENCE=PATH  first checks with bench/compare_outputs.sh that this build's
#                   output is byte-identical to that build's on every file here
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
(( runs < 5 )) && runs=5

need=()
command -v midicsv >/dev/null || need+=(midicsv)
command -v valgrind >/dev/null || need+=(valgrind)
[ -x /usr/bin/time ] || need+=(time)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null
data=build-bench/data
[ -f "$data/sparse.mid" ] || build-bench/bench/generate_midi "$data"
quellaro=${QUELLARO:-build-bench/quellaro}
small=${SMALL:-../shared/midi-samples/npm-midifile__Avgvst_Plateau.mid}
out=build-bench/out.txt
files=(dense tracks sparse)
inputs=("$data"/dense.mid "$data"/tracks.mid "$data"/sparse.mid)
if [ -f "$small" ]; then
  files+=(small) inputs+=("$small")
else
  echo "no small file at $small: its target is not measured"
fi

midi_of() { [ "$1" = small ] && echo "$small" || echo "$data/$1.mid"; }

if [ -n "${REFERENCE:-}" ]; then
  QUICK_FILES="$data/dense.mid $data/tracks.mid" bench/compare_outputs.sh "$REFERENCE" "$quellaro" "${inputs[@]}"
fi

# The conversions timed on each file: "name:arguments after the files", ";" between.
# Value 1 in mode 0 and 30 ticks in mode 2 give the generated files the same
# 30-tick rows, so the modes differ only in their walks; "--auto" and
# "--track" are the tracker-style conversion, which also scans every track.
declare -A conversions=(
  [dense]="mode 0:0 0 1;mode 2:0 2 30;--auto:--auto"
  [tracks]="track 0 mode 0:0 0 1;track 0 mode 2:0 2 30;track 15 mode 0:15 0 1;track 15 mode 2:15 2 30;--auto:--auto;--track 15:--track 15"
  [sparse]="mode 0:0 0 1;mode 1:0 1 1;mode 2:0 2 30;mode 3:0 3 30;--auto:--auto"
  [small]="mode 0:0 0 1;mode 2:0 2 1;--auto:--auto"
)
conversions_of() { tr ';' '\n' <<<"${conversions[$1]}"; }

# Wall time of one run, in microseconds, with no timer process around it.
time_once() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  echo $(( 10#${end/./} - 10#${start/./} ))
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# Largest heap (MB) valgrind's massif sees: the private memory the program asks for.
peak_heap_mb() {
  local report=build-bench/massif.out
  valgrind --tool=massif --massif-out-file="$report" "$@" >/dev/null 2>&1 || true
  awk -F= '/^mem_heap_B=/ { heap = $2 } /^mem_heap_extra_B=/ { if (heap + $2 > peak) peak = heap + $2 }
           END { printf "%.1f", peak / 1048576 }' "$report"
}

peak_rss_mb() {
  /usr/bin/time -f %M -o build-bench/rss.txt "$@" >/dev/null 2>&1 || true
  awk '{ kb = $1 } END { printf "%.1f", kb / 1024 }' build-bench/rss.txt
}

declare -A times  # "file|command" -> the wall time of each round, in microseconds
for file in "${files[@]}"; do
  midi=$(midi_of "$file")
  for _ in $(seq "$runs"); do
    times["$file|cat"]+="$(time_once cat "$midi") "
    times["$file|midicsv"]+="$(time_once midicsv "$midi") "
    times["$file|--list"]+="$(time_once "$quellaro" --list "$midi") "
    while IFS=: read -r name args; do
      # shellcheck disable=SC2086  # the arguments split into words
      times["$file|$name"]+="$(time_once "$quellaro" "$midi" "$out" $args) "
    done < <(conversions_of "$file")
  done
done

met=0 missed=0
verdict() {  # verdict TEXT HOLDS
  if [ "$2" = 1 ]; then met=$((met + 1)); echo "met: $1"; else missed=$((missed + 1)); echo "MISSED: $1"; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
holds() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { print (op == "<=" ? a <= b : a >= b) ? 1 : 0 }'; }

echo "medians of $runs interleaved rounds; quellaro = $quellaro"
printf '%-22s %-16s %10s %8s %13s %9s %9s\n' file command "median ms" "x cat" "midicsv/this" "RSS MB" "heap MB"
declare -a targets
for file in "${files[@]}"; do
  midi=$(midi_of "$file")
  size_mb=$(awk -v b="$(stat -c %s "$midi")" 'BEGIN { printf "%.1f", b / 1048576 }')
  label="$file ($size_mb MB)"
  read -ra cat_times <<<"${times[$file|cat]}"
  read -ra csv_times <<<"${times[$file|midicsv]}"
  cat_us=$(median "${cat_times[@]}")
  csv_us=$(median "${csv_times[@]}")
  printf '%-22s %-16s %10.2f %8s %13s %9s %9s\n' "$label" cat "$(ratio "$cat_us" 1000)" 1.00 "" "" ""
  printf '%-22s %-16s %10.2f %8s %13s %9s %9s\n' "$label" midicsv "$(ratio "$csv_us" 1000)" \
    "$(ratio "$csv_us" "$cat_us")" 1.00 "" ""
  while IFS=: read -r name args; do
    read -ra run_times <<<"${times[$file|$name]}"
    us=$(median "${run_times[@]}")
    x_cat=$(ratio "$us" "$cat_us")
    x_csv=$(ratio "$csv_us" "$us")
    # shellcheck disable=SC2086
    rss=$(peak_rss_mb "$quellaro" "$midi" "$out" $args)
    # shellcheck disable=SC2086
    heap=$(peak_heap_mb "$quellaro" "$midi" "$out" $args)
    printf '%-22s %-16s %10.2f %8s %13s %9s %9s\n' "$label" "$name" "$(ratio "$us" 1000)" "$x_cat" "$x_csv" "$rss" "$heap"
    case "$file|$name" in
      "dense|mode 0" | "dense|mode 2" | "dense|--auto")
        targets+=("$file $name: $x_csv times faster than midicsv (at least 80)|$(holds "$x_csv" '>=' 80)")
        targets+=("$file $name: $x_cat times cat (at most 5)|$(holds "$x_cat" '<=' 5)") ;;
      "tracks|--auto") targets+=("$file $name: $x_cat times cat (at most 5)|$(holds "$x_cat" '<=' 5)") ;;
      tracks*) targets+=("$file $name: $x_cat times cat (at most 3)|$(holds "$x_cat" '<=' 3)") ;;
      small*) targets+=("$file $name: $x_cat times cat (at most 2.5)|$(holds "$x_cat" '<=' 2.5)") ;;
    esac
    if [ "$name" = --auto ] && { [ "$file" = dense ] || [ "$file" = tracks ]; }; then
      read -ra list_times <<<"${times[$file|--list]}"
      x_list=$(ratio "$us" "$(median "${list_times[@]}")")
      printf '%-22s %-16s %10.2f %8s\n' "$label" "--list" "$(ratio "$(median "${list_times[@]}")" 1000)" \
        "$(ratio "$(median "${list_times[@]}")" "$cat_us")"
      targets+=("$file $name: $x_list times --list (at most 2)|$(holds "$x_list" '<=' 2)")
    fi
    targets+=("$file $name: peak heap $heap MB (at most 16)|$(holds "$heap" '<=' 16)")
    limit=$(awk -v s="$size_mb" 'BEGIN { printf "%.1f", s + 16 }')
    targets+=("$file $name: peak RSS $rss MB (at most $limit)|$(holds "$rss" '<=' "$limit")")
  done < <(conversions_of "$file")
done

echo
for target in "${targets[@]}"; do verdict "${target%|*}" "${target##*|}"; done
echo "targets: $met met, $missed missed"

echo
build-bench/bench/micro_benchmarks --benchmark_min_time=0.2
