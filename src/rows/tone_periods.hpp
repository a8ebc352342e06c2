// The tone periods the player gives each note of the module's note table
// (NoteTable=2), from C-1 up: what a tone slide moves, one unit a step. A
// larger period is a lower pitch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quellaro {

inline constexpr std::array<std::uint16_t, 96> kTonePeriods = {
    3344, 3157, 2980, 2812, 2655, 2506, 2365, 2232, 2107, 1989, 1877, 1772, 1672, 1578, 1490, 1406, 1327, 1253, 1182, 1116,
    1053, 994,  939,  886,  836,  789,  745,  703,  664,  626,  591,  558,  527,  497,  469,  443,  418,  395,  372,  352,
    332,  313,  296,  279,  263,  249,  235,  221,  209,  197,  186,  176,  166,  157,  148,  140,  132,  124,  117,  111,
    105,  99,   93,   88,   83,   78,   74,   70,   66,   62,   59,   55,   52,   49,   47,   44,   41,   39,   37,   35,
    33,   31,   29,   28,   26,   25,   23,   22,   21,   20,   18,   17,   16,   15,   14,   13};

// The period of a MIDI key as the module names it: octaves below 1 and above 8 fold in.
constexpr std::uint16_t tone_period(std::uint8_t key) {
    constexpr int kFirstKey = 24;  // C-1
    int octave = key / 12 - 1;
    octave = octave < 1 ? 1 : octave > 8 ? 8 : octave;
    return kTonePeriods[static_cast<std::size_t>((octave + 1) * 12 + key % 12 - kFirstKey)];
}

}  // namespace quellaro
