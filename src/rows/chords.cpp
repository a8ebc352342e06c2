/*
 * Turns counts of played chord shapes into a short ranked list of ornaments, then works out ahead
 * which ornament serves each shape with bit 0 set, so that a later lookup is one table read.
 * Separately, a shape is spelled out as semitone steps, looping or struck once.
 */
#include "rows/chords.hpp"

#include <algorithm>
#include <bitset>

namespace quellaro {
namespace {

std::size_t notes_in(ChordShape shape) { return std::bitset<12>(shape).count(); }

bool fits_inside(ChordShape part, ChordShape whole) { return (part & whole) == part; }

}  // namespace

ChordTable::ChordTable(const ShapeCounts& counts) {
    std::vector<ChordShape> played;
    for (std::size_t shape = 1; shape < kChordShapes; shape += 2) {  // bit 0 is the lowest note itself
        if (counts[shape] > 0 && notes_in(static_cast<ChordShape>(shape)) > 1) played.push_back(static_cast<ChordShape>(shape));
    }
    // The most played first; on a tie the one of fewer notes, then the smaller.
    std::stable_sort(played.begin(), played.end(), [&](ChordShape a, ChordShape b) {
        if (counts[a] != counts[b]) return counts[a] > counts[b];
        // Shapes were gathered in rising order, so the stable sort leaves the smaller first.
        return notes_in(a) < notes_in(b);
    });
    if (played.size() > kMaxOrnaments) played.resize(kMaxOrnaments);
    shapes_ = played;
    // The map stays empty too, which ornament_of reads as 0 for any shape.
    if (shapes_.empty()) return;
    ornaments_.assign(kChordShapes, 0);
    for (std::size_t shape = 1; shape < kChordShapes; shape += 2) {
        std::size_t best = 0;  // the largest fitting shape, the most played on a tie
        for (std::size_t n = 0; n < shapes_.size(); ++n) {
            if (!fits_inside(shapes_[n], static_cast<ChordShape>(shape))) continue;
            // Kept as n + 1, since 0 means none fits: 0x491 takes 0x91 (three notes) over 0x11
            // (two).
            if (best == 0 || notes_in(shapes_[n]) > notes_in(shapes_[best - 1])) best = n + 1;
        }
        ornaments_[shape] = static_cast<std::uint8_t>(best);
    }
}

Strum strum_of(ChordShape shape, std::uint8_t frames) {
    Strum strum{arpeggio_of(shape, frames), 0};
    // Taken before the root is added, so it indexes that root: 0x91 at 2 frames gives 0 0 4 4 7 7
    // 0, loop 6.
    strum.loop = strum.values.size();
    strum.values.push_back(0);
    return strum;
}

std::vector<int> arpeggio_of(ChordShape shape, std::uint8_t frames) {
    std::vector<int> values;
    for (int step = 0; step < 12; ++step) {
        if ((shape >> step) & 1u) values.insert(values.end(), std::max<std::uint8_t>(frames, 1), step);
    }
    return values;
}

}  // namespace quellaro
