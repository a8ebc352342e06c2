// The tracker-style options the end-to-end fuzzer converts an input with,
// picked from the input's own bytes, so that the tests replay each committed
// input under the very options that found it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.hpp"

namespace checks {

// The options of a choice: tracks, grid, speed, patterns, volumes, channels,
// voices, pins, chords, drums, bends, pedal, tempo and chips.
quellaro::TrackerOptions fuzz_options_for(std::size_t choice);

// The options for an input: a choice hung on every byte of it.
quellaro::TrackerOptions fuzz_options_of(std::string_view bytes);

// The promises the input's tracker-style conversion under those options
// breaks: the one-chip check, or with two chips the first module under it and
// the pair under the six-voice check.
std::vector<std::string> fuzz_tracker_problems(std::string_view bytes);

}  // namespace checks
