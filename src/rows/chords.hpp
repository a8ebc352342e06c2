// Chords as arpeggios: a chord is known by its shape, the pitch classes of
// its notes above its lowest note within one octave, so that voicings of
// one chord share a shape. The most-played shapes get the module's
// ornaments; another chord plays the ornament of the largest of them that
// fits inside it, else one of its notes alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quellaro {

// Bit n set: a note n semitones above the chord's lowest; bit 0 always.
using ChordShape = std::uint16_t;
constexpr std::size_t kChordShapes = 1u << 12;
constexpr std::size_t kMaxOrnaments = 15;  // [Ornament1] to [Ornament15]

// How often each shape was played.
using ShapeCounts = std::array<std::uint64_t, kChordShapes>;

// The shape of a chord whose lowest note is `lowest`, adding `key`.
constexpr ChordShape with_key(ChordShape shape, std::uint8_t lowest, std::uint8_t key) {
    return static_cast<ChordShape>(shape | (1u << ((key - lowest) % 12)));
}

class ChordTable {
public:
    ChordTable() = default;  // no ornaments: every chord plays its lowest note
    explicit ChordTable(const ShapeCounts& counts);

    // The ornament that plays `shape`: 1 to 15, or 0 when none fits.
    std::uint8_t ornament_of(ChordShape shape) const { return ornaments_.empty() ? 0 : ornaments_[shape]; }
    // The shape of ornament n is shapes()[n - 1].
    const std::vector<ChordShape>& shapes() const { return shapes_; }

private:
    std::vector<ChordShape> shapes_;
    std::vector<std::uint8_t> ornaments_;  // by shape
};

// The ornament's values: each note's distance from the lowest, rising, each
// repeated `frames` times.
std::vector<int> arpeggio_of(ChordShape shape, std::uint8_t frames);

// A chord struck once: the arpeggio's steps a single time, then the lowest
// note held, as a struck chord rings on in its root; the loop is the last value.
struct Strum {
    std::vector<int> values;
    std::size_t loop = 0;
};
Strum strum_of(ChordShape shape, std::uint8_t frames);

}  // namespace quellaro
