#!/usr/bin/env bash
# Runs two converter builds over the same MIDI files in every mode with a
# spread of quantizer values and tracks, and checks that console output, exit
# status and module bytes are identical (cmp). Exits 1 on any difference.
# Usage: bench/compare_outputs.sh OLD_BINARY NEW_BINARY FILE...
#   QUICK_FILES: a space-separated list of files (large ones) that get only the
#   benchmark's settings instead of the whole spread.
#   OPTIONS=1: also compare the tracker-style conversion (--auto and a spread
#   of options) and --list, for two builds that both have them.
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

# --list with both builds: console output and exit status.
compare_list() {
  "$old" --list "$1" >"$work/old.out" 2>/dev/null
  local old_status=$?
  "$new" --list "$1" >"$work/new.out" 2>/dev/null
  local new_status=$?
  runs=$((runs + 1))
  if [ "$old_status" != "$new_status" ] || ! cmp -s "$work/old.out" "$work/new.out"; then
    differences=$((differences + 1))
    echo "DIFFERENT: --list $1"
  fi
}

option_sets=("--auto" "--track 0" "--track 1" "--rows-per-beat 6 --speed 3" "--pattern-rows 16 --no-volume"
             "--channels 1-16 --rows-per-beat 48" "--channels 10 --rows-per-beat 1 --pattern-rows 256")

for file in "$@"; do
  if [ "${OPTIONS:-0}" = 1 ]; then
    compare_list "$file"
    # shellcheck disable=SC2086  # each set splits into its words
    for set in "${option_sets[@]}"; do compare_one "$file" $set; done
  fi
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
