#!/bin/sh
# Compares the .vgm, .psg and .ym files the converter writes with a reference
# player's register dump of the same module, frame by frame: converts every
# song given under two option sets into a text module, a .vgm, a .psg and a .ym,
# reads the registers back (bench/register_frames.py) and diffs them.
#   bench/compare_register_forms.sh QUELLARO REFERENCE_PLAYER SONG.mid...
# Prints one line per module and form and a total; exit 1 when any differs.
set -u
quellaro=$1 reference=$2
shift 2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=0 compared=0 differing=0
for song in "$@"; do
    name=$(basename "$song" .mid)
    set_number=0
    for options in "--auto" "--auto --chords drop --drums 1"; do
        set_number=$((set_number + 1))
        module="$work/$name.$set_number.txt"
        # shellcheck disable=SC2086
        "$quellaro" $options "$song" "$module" >/dev/null 2>&1 || { echo "$name [$options]: not converted"; continue; }
        "$reference" "$module" | grep -v '^#' >"$work/theirs"
        count=$(wc -l <"$work/theirs")
        for form in vgm psg ym; do
            # shellcheck disable=SC2086
            "$quellaro" $options "$song" "$work/$name.$set_number.$form" >/dev/null 2>&1 ||
                { echo "$name [$options] .$form: not written"; continue; }
            python3 "$here/register_frames.py" "$work/$name.$set_number.$form" >"$work/ours"
            compared=$((compared + 1))
            frames=$((frames + count))
            if cmp -s "$work/ours" "$work/theirs"; then
                echo "$name [$options] .$form: $count frames identical"
            else
                differing=$((differing + 1))
                echo "$name [$options] .$form: $count frames, differ from $(diff "$work/ours" "$work/theirs" | head -1)"
            fi
        done
    done
done
echo "files $compared, frames compared $frames, files differing $differing"
[ "$differing" -eq 0 ]
