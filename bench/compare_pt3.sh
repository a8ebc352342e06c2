#!/usr/bin/env bash
# Measures the .pt3 writer against the tracker and ZXTune (a measurement, not
# a test: it needs the tools of /work/shared/tools). For each MIDI file and
# each option set, converts to text and to .pt3 and checks that (a) the .pt3
# is byte for byte what the tracker's compiler (vt26pt3) makes of the text and
# (b) zxtplay prints the same frames for both (both chips of a TurboSound
# pair, under --chips 2). Exits 1 on any difference.
# Usage: bench/compare_pt3.sh QUELLARO TOOLS_DIR FILE...
set -uo pipefail
quellaro=$1 tools=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

option_sets=("--auto" "--auto --chords drop --drums 1 --pedal" "--auto --chips 2")
differences=0 frames_total=0 runs=0

for file in "$@"; do
  for options in "${option_sets[@]}"; do
    read -ra args <<<"$options"
    runs=$((runs + 1))
    "$quellaro" "${args[@]}" "$file" "$work/m.txt" >/dev/null 2>&1 || { echo "$file [$options]: no text module"; differences=$((differences + 1)); continue; }
    "$quellaro" "${args[@]}" --format pt3 "$file" "$work/m.pt3" >/dev/null 2>&1 || { echo "$file [$options]: no .pt3"; differences=$((differences + 1)); continue; }
    "$tools/vt26pt3" "$work/m.txt" "$work/ref.pt3" >/dev/null 2>&1
    same_bytes=yes
    cmp -s "$work/m.pt3" "$work/ref.pt3" || { same_bytes=no; differences=$((differences + 1)); }
    "$tools/zxtplay" "$work/m.txt" | grep -v '^#' >"$work/txt.frames"
    "$tools/zxtplay" "$work/m.pt3" | grep -v '^#' >"$work/pt3.frames"
    frames=$(wc -l <"$work/txt.frames")
    same_frames=yes
    if ! cmp -s "$work/txt.frames" "$work/pt3.frames" || [ "$frames" -eq 0 ]; then
      same_frames=no
      differences=$((differences + 1))
    fi
    frames_total=$((frames_total + frames))
    printf '%s [%s]: %s bytes, same as vt26pt3: %s; %s frames, the same: %s\n' "$(basename "$file")" "$options" \
      "$(stat -c %s "$work/m.pt3")" "$same_bytes" "$frames" "$same_frames"
  done
done
echo "compared $runs conversions, $frames_total frames: $differences different"
[ "$differences" -eq 0 ]
