/*
 * Holds two fixed tables of sample lines, one for drums sounding alone and one for drums hit over
 * a note, and picks a row by drum kind. Each table is built on the first call that needs it and
 * then shared, so callers get references to the same vectors every time.
 */
#include "module/drum_samples.hpp"

#include <array>

namespace quellaro {
namespace {

// The note's sustain after a hit over it, at the level the instruments hold.
constexpr std::string_view kToneLoop = "TnE +000_ +00_ F_ L";
// All three mask letters are lower case and the volume is 0; the L sits on the last line, so only
// this line repeats.
constexpr std::string_view kSilentLoop = "tne +000_ +00_ 0_ L";

using Lines = std::vector<std::string_view>;

// Rows are found by the numeric value of DrumKind, so their order must follow it; a kind added
// without a row would get an empty list. The kick's offset grows by hex 40 a line, from +000 to
// +140, while its volume drops from F to 4.
const std::array<Lines, kDrumKinds>& alone() {
    static const std::array<Lines, kDrumKinds> samples = {
        Lines{"TNe +000_ +00_ F_", "Tne +040_ +00_ E_", "Tne +080_ +00_ C_", "Tne +0C0_ +00_ A_", "Tne +100_ +00_ 7_",
              "Tne +140_ +00_ 4_", kSilentLoop},                                                     // kick
        Lines{"tNe +000_ +00_ F_", "tNe +000_ +00_ D_", "tNe +000_ +00_ B_", "tNe +000_ +00_ 9_", "tNe +000_ +00_ 6_",
              "tNe +000_ +00_ 3_", kSilentLoop},                                                     // snare
        Lines{"TNe +000_ +00_ F_", "Tne +010_ +00_ E_", "Tne +020_ +00_ D_", "Tne +030_ +00_ B_", "Tne +040_ +00_ 9_",
              "Tne +050_ +00_ 6_", "Tne +060_ +00_ 3_", kSilentLoop},                                // tom
        Lines{"tNe +000_ +00_ F_", "tNe +000_ +00_ E_", "tNe +000_ +00_ D_", "tNe +000_ +00_ C_", "tNe +000_ +00_ B_",
              "tNe +000_ +00_ A_", "tNe +000_ +00_ 9_", "tNe +000_ +00_ 8_", "tNe +000_ +00_ 7_", "tNe +000_ +00_ 6_",
              "tNe +000_ +00_ 5_", "tNe +000_ +00_ 4_", "tNe +000_ +00_ 3_", "tNe +000_ +00_ 2_", "tNe +000_ +00_ 1_",
              kSilentLoop},                                                                          // cymbal
        Lines{"tNe +000_ +00_ E_", "tNe +000_ +00_ C_", "tNe +000_ +00_ A_", "tNe +000_ +00_ 8_", "tNe +000_ +00_ 6_",
              "tNe +000_ +00_ 4_", "tNe +000_ +00_ 2_", kSilentLoop},                                // open hi-hat
        Lines{"tNe +000_ +00_ C_", "tNe +000_ +00_ 8_", "tNe +000_ +00_ 4_", kSilentLoop},           // closed hi-hat
    };
    return samples;
}

// Same row order as alone(). The kick reaches +100 on its third line, then kToneLoop's +000
// returns to the note's own pitch at volume F.
const std::array<Lines, kDrumKinds>& over() {
    static const std::array<Lines, kDrumKinds> samples = {
        Lines{"TNe +000_ +00_ F_", "Tne +080_ +00_ D_", "Tne +100_ +00_ B_", kToneLoop},  // kick
        Lines{"tNe +000_ +00_ F_", "tNe +000_ +00_ C_", "TNe +000_ +00_ A_", kToneLoop},  // snare
        Lines{"TNe +000_ +00_ F_", "Tne +020_ +00_ D_", "Tne +040_ +00_ B_", kToneLoop},  // tom
        Lines{"tNe +000_ +00_ F_", "TNe +000_ +00_ D_", "TNe +000_ +00_ B_", kToneLoop},  // cymbal
        Lines{"tNe +000_ +00_ E_", "TNe +000_ +00_ B_", kToneLoop},                       // open hi-hat
        Lines{"tNe +000_ +00_ C_", kToneLoop},                                            // closed hi-hat
    };
    return samples;
}

}  // namespace

// The index is not range-checked, so `kind` must be below kDrumKinds. The reference stays valid
// until static destruction at exit.
const std::vector<std::string_view>& drum_sample_lines(DrumKind kind, bool over_note) {
    return (over_note ? over() : alone())[static_cast<std::size_t>(kind)];
}

}  // namespace quellaro
