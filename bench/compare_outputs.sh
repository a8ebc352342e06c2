#!/usr/bin/env bash
# Runs two converter builds over the same MIDI files in every mode with a
# spread of quantizer values and tracks, and checks that console output, exit
# status and module bytes are identical (cmp). Exits 1 on any difference.
# Usage: bench/compare_outputs.sh OLD_BINARY NEW_BINARY FILE...
#   QUICK_FILES: a space-separated list of files (large ones) that get only the
#   benchmark's settings instead of the whole spread.
set -uo pipefail
old=$1 new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

values_full=(1 0.5 0.7 2 7.5 30 96 1e12 0 -3 nan)
values_quick=(1 30)
tracks_full=(0 1 2 15)
tracks_quick=(0 3)
runs=0 differences=0

# One conversion with both builds; a difference names the file and the arguments.
compare_one() {
  local file=$1
  shift
  rm -f "$work/old.txt" "$work/new.txt"
  "$old" "$file" "$work/old.txt" "$@" >"$work/old.out" 2>/dev/null
  local old_status=$?
  "$new" "$file" "$work/new.txt" "$@" >"$work/new.out" 2>/dev/null
  local new_status=$?
  runs=$((runs + 1))
  local problem=""
  [ "$old_status" = "$new_status" ] || problem="exit status $old_status vs $new_status"
  cmp -s "$work/old.out" "$work/new.out" || problem="$problem console"
  if [ -e "$work/old.txt" ] || [ -e "$work/new.txt" ]; then
    cmp -s "$work/old.txt" "$work/new.txt" || problem="$problem module"
  fi
  if [ -n "$problem" ]; then
    differences=$((differences + 1))
    echo "DIFFERENT: $file $* ($problem)"
  fi
}

for file in "$@"; do
  values=("${values_full[@]}") tracks=("${tracks_full[@]}")
  case " ${QUICK_FILES:-} " in *" $file "*) values=("${values_quick[@]}") tracks=("${tracks_quick[@]}") ;; esac
  for track in "${tracks[@]}"; do
    for mode in 0 1 2 3; do
      for value in "${values[@]}"; do compare_one "$file" "$track" "$mode" "$value"; done
    done
  done
  compare_one "$file"  # the defaults
done
echo "compared $runs conversions of $# files: $differences different"
[ "$differences" = 0 ]
