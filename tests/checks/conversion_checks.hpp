// Promises the whole conversion keeps for any input bytes, checked together
// so the fuzzer, the damaged-file sweep and the regression replays agree.
#pragma once

#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace checks {

// The quantizer values every track is tried with.
inline constexpr float kQuantizerValues[] = {0.0f, 0.5f, 1.0f, 7.5f, 96.0f, 1e12f, -3.0f,
                                             std::numeric_limits<float>::quiet_NaN()};
inline constexpr std::size_t kSettingsChoices = 4 * std::size(kQuantizerValues);

// Decodes every track, checks the walks and the track scan against the full
// decoder, builds the rows of track 0 (the one a conversion
// takes by default) in every mode with every value, and runs the in-memory
// conversion with one of kSettingsChoices settings; returns every broken
// promise found.
std::vector<std::string> check_conversion(std::string_view bytes, std::size_t settings_choice);

// Whether console text ends with one of the messages of a failed conversion.
bool ends_with_failure_message(const std::string& console);

}  // namespace checks
