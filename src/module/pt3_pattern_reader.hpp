// Decoding of one pattern of a binary .pt3 module: its three channel streams
// back into rows of cells as the text module holds them, so that the player
// plays the rows as a .pt3 player plays the streams. Channel A's end mark
// ends the pattern; the rows are bounded by the format's 256, every byte is
// read through a bounds-checked cursor, and a stream that runs out or past
// the limit is refused with where it happened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "module/module.hpp"

namespace quellaro::module {

struct PatternReadResult {
    std::optional<Pattern> pattern;  // empty when refused
    std::string why;                 // "channel B, row 3: ..."
};

// "0x01A3": an offset in the file as messages give it.
std::string offset_text(std::size_t offset);

// The pattern whose channel A, B and C streams start at `offsets` in `file`.
PatternReadResult read_pt3_pattern(std::string_view file, const std::array<std::uint16_t, kVoices>& offsets);

}  // namespace quellaro::module
