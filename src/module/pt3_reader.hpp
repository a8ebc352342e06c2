// Reader of the binary ProTracker 3 module (.pt3): its bytes into the module
// in memory, the same fields the text reader fills, so that the player plays
// both forms alike; or what stops it and where. It takes what AY players
// take: the header of the tracker or of ProTracker 3, the position list and
// pattern table in place, offsets inside the file, and at least one of the
// samples the patterns play stored. Patterns keep the numbers the file gives
// them. A TurboSound .pt3 (two modules and the footer after them) gives
// both modules; a footer ZXTune would not take leaves the first alone read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "module/module.hpp"

namespace quellaro::module {

struct Pt3ReadResult {
    std::optional<Module> module;  // empty when the file is refused
    std::optional<Module> second;  // of a TurboSound .pt3: the module for the second chip
    std::string why;               // what and where, in one phrase
};

Pt3ReadResult read_pt3_module(std::string_view bytes);

// Whether `bytes` start with one of the two headers a .pt3 has.
bool starts_as_pt3_module(std::string_view bytes);

}  // namespace quellaro::module
