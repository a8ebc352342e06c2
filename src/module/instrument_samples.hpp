// The samples that play pitched notes by instrument: one shape for each
// General MIDI family, written as the module's sample lines (tone, noise and
// envelope mask, tone offset, noise offset, volume; a larger period is a
// lower pitch), and for some a form without vibrato for the chord voice,
// whose arpeggio a vibrato would smear. Also the numbers the samples take:
// the drum samples keep theirs, the instruments take the free ones in the
// order the rows first use them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "module/module.hpp"
#include "rows/tracker_rows.hpp"
#include "song/general_midi.hpp"

namespace quellaro {

// The lines of an instrument's sample (a cell's instrument code), its loop marked.
const std::vector<std::string_view>& instrument_sample_lines(std::uint8_t instrument);

// Sample numbers for instruments, given in the order they are asked for: 1
// first, then those after the drum samples. A chord form that sounds as its
// family's own sample shares that sample's number. Once the numbers run out,
// an instrument takes the number of one that sounds the same, a chord form
// that of its family's own sample, another that of one of its shape, or else
// the first instrument's, so a module never names more than 31 samples.
class InstrumentNumbers {
public:
    std::uint8_t sample_of(std::uint8_t instrument);
    // The instrument that took sample number `sample`; kNoInstrument when none did.
    std::uint8_t instrument_at(std::uint8_t sample) const { return sample < taken_.size() ? taken_[sample] : kNoInstrument; }

private:
    std::uint8_t fallback(std::uint8_t instrument) const;

    std::array<std::uint8_t, module::kSampleSlots> taken_{};  // instrument by sample number
    std::array<std::uint8_t, 2 * kFamilies + 1> numbers_{};   // sample number by instrument; 0 for none yet
    std::size_t next_free_ = 0;
};

}  // namespace quellaro
