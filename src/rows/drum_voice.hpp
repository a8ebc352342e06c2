// The drum voice: the hits of a row, one kept (the kick first, then the
// snare, then the rest), written when the row closes over the note struck
// or sounding in the drum voice, or alone where that voice is silent.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "rows/drums.hpp"
#include "rows/row_assembly.hpp"

namespace quellaro {

class DrumVoice {
public:
    DrumVoice(const DrumPolicy& policy, bool volumes)
        : voice_(std::min(policy.voice, kVoiceCount - 1)),
          on_(policy.on),
          every_hit_(policy.every_hit),
          volumes_(volumes) {}

    bool on() const { return on_; }
    std::size_t voice() const { return voice_; }
    bool every_hit() const { return every_hit_; }
    bool has_hit() const { return hit_.has_value(); }

    struct Hit {
        DrumKind kind = DrumKind::snare;
        std::uint8_t key = 0;
        std::uint8_t volume = 0;
    };

    // A hit on the current row.
    void hit(const NoteEvent& hit, RowCounts& counts);
    // Over a note the drum voice sounds, only a kick or a tom is written: their
    // samples are mostly a falling tone; the others' noise would cover the note,
    // so they are dropped there, unless every hit is written. True when dropped.
    bool leave_out_over_note(bool over_note, RowCounts& counts);
    // The row's hit, counted, with its noise set; its cell is written apart.
    std::optional<Hit> take_hit(RowAssembly& rows);
    // The hit's cell, over what the voice sounds (its lowest key, if
    // anything) or alone; true when alone, with the ornament off where `ornament_on`.
    static bool write_hit(const Hit& hit, Cell& cell, std::optional<std::uint8_t> sounding_key, bool ornament_on);
    // Both at once, in voice v.
    bool write(RowAssembly& rows, std::size_t v, std::optional<std::uint8_t> sounding_key, bool ornament_on);

private:
    std::size_t voice_;
    bool on_;
    bool every_hit_;
    bool volumes_;
    std::optional<Hit> hit_;  // of the current row
};

}  // namespace quellaro
