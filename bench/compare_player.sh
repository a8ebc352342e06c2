#!/bin/sh
# Compares the project's player with a reference player, frame by frame:
# converts every song given under five option sets (the last two a TurboSound
# pair, 22 columns a frame: both chips), prints both players' register
# frames of each module and diffs them; the TurboSound pair is compared as
# text and as .pt3.
#   bench/compare_player.sh QUELLARO PLAY_REGISTERS REFERENCE_PLAYER SONG.mid...
# Prints one line per module and a total; exit 1 when any frame differs.
# KEEP=DIR keeps each module whose frames differ in DIR.
set -u
quellaro=$1 play_registers=$2 reference=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=0 modules=0 differing=0
for song in "$@"; do
    name=$(basename "$song" .mid)
    set_number=0
    for options in "--auto" "--auto --chords drop --drums 1 --pedal" "--auto --rows-per-beat 8 --no-volume" \
        "--auto --chips 2" "--auto --chips 2 --format pt3"; do
        set_number=$((set_number + 1))
        case $options in *pt3*) module="$work/$name.$set_number.pt3" ;; *) module="$work/$name.$set_number.txt" ;; esac
        # shellcheck disable=SC2086
        "$quellaro" $options "$song" "$module" >/dev/null 2>&1 || { echo "$name [$options]: not converted"; continue; }
        "$play_registers" "$module" | grep -v '^#' >"$work/ours"
        "$reference" "$module" | grep -v '^#' >"$work/theirs"
        count=$(wc -l <"$work/theirs")
        frames=$((frames + count))
        modules=$((modules + 1))
        if cmp -s "$work/ours" "$work/theirs"; then
            echo "$name [$options]: $count frames identical"
        else
            differing=$((differing + 1))
            first=$(diff "$work/ours" "$work/theirs" | head -1)
            echo "$name [$options]: $count frames, differ from $first"
            if [ -n "${KEEP:-}" ]; then cp "$module" "$KEEP/"; fi
        fi
    done
done
echo "modules $modules, frames compared $frames, modules differing $differing"
[ "$differing" -eq 0 ]
