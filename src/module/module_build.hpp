// The converter's packed rows as a module in memory: MIDI notes as the
// module's notes (octaves 1 to 8), sample 1 and the drum and instrument
// samples the patterns use, the chord ornaments (one empty one when there
// are none), the play order looping to its start.
#pragma once

#include "module/module.hpp"
#include "module/tracker_module.hpp"

namespace quellaro {

module::Module build_module(const PatternPacker& packer, const ModuleLayout& layout);

// The module's note for a MIDI note number 0-127: octaves below 1 and above 8
// fold into them, as the note names do.
std::uint8_t module_note(std::uint8_t midi_note);

}  // namespace quellaro
