// The compact channel streams of one pattern in a .pt3 module, compiled as
// the tracker compiles them: an event where a row changes something (a note,
// a release, a command, a volume, an envelope, an ornament, channel B's
// noise), sample, ornament and volume bytes only where they differ from the
// ones in force, and a row count (`B1 n`) where the gap to the next event
// changes. What each channel knows is reset at the start of every pattern.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "module/module.hpp"

namespace quellaro::module {

// What the streams name: the samples struck with a note or a release, the ornaments set.
struct StreamUse {
    std::bitset<kSampleSlots> samples;
    std::bitset<kOrnamentSlots> ornaments;
};

// Channels A, B and C of the pattern, each ending in 00. `version` is the
// module's 3.x: 3.5 takes a glide only with a note.
std::array<std::string, kVoices> pattern_streams(const Pattern& pattern, std::uint8_t version, StreamUse& use);

// Why the module does not fit a .pt3 (a number outside the format's range, a
// play order naming a missing pattern); empty when it does.
std::string pt3_refusal(const Module& module);

}  // namespace quellaro::module
