// The samples that play drum hits: short, ending silent when alone, going on
// as the note's tone when over a note. Lines are the module's sample lines:
// the tone, noise and envelope mask, the tone offset (a larger period is a
// lower pitch: the kick and the toms fall), the noise offset and the volume.
#pragma once

#include <string_view>
#include <vector>

#include "rows/drums.hpp"

namespace quellaro {

// The lines of a drum sample, its loop marked: the last line alone is silent
// and loops; over a note the tone line loops.
const std::vector<std::string_view>& drum_sample_lines(DrumKind kind, bool over_note);

}  // namespace quellaro
