// Where the chord voice plays the notes of a row no voice shows by name:
// heard where the chord's ornament plays their pitch class, left out by it,
// or given up; and whether the chord's cell stands where its notes change,
// plays only notes that sound, and is as loud as its loudest new note.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks/named_voices.hpp"
#include "checks/note_ends.hpp"
#include "checks/note_rows.hpp"
#include "checks/unwritten_notes.hpp"

namespace checks::music {

class ChordCheck {
public:
    // Of each name, the notes sounding on the row being checked.
    using Sounding = std::array<std::uint32_t, quellaro::kPitchCount>;

    ChordCheck(const NoteRows& rows, std::vector<SongNote>& notes, const NamedVoiceCheck& named, NoteEnds& ends,
               UnwrittenNotes& unwritten, const Sounding& sounding, NoteTally& tally, TrackerReport& report);

    // Notes no voice showed by name: in the chord voice, heard where the
    // chord's ornament plays their pitch class; else never written.
    void check_row(std::uint64_t row, std::size_t first, std::size_t last);

private:
    void check_held_chord(std::uint64_t row, const ModuleCell& cell, int loudest, std::uint32_t maybe_volumes);
    void swapped_with_its_name(std::size_t n, std::size_t first, std::size_t last, std::uint32_t& maybe_volumes);
    bool struck_again_in_chord(std::size_t n) const;
    void check_chord_cell(std::uint64_t row, const ModuleCell& cell, int ornament, int loudest, std::uint32_t maybe_volumes);

    const NoteRows& rows_;
    std::vector<SongNote>& notes_;
    const NamedVoiceCheck& named_;
    NoteEnds& ends_;
    UnwrittenNotes& unwritten_;
    const Sounding& sounding_;
    NoteTally& tally_;
    TrackerReport& report_;
    Check check_;
};

}  // namespace checks::music
