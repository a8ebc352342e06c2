// The music check's judge of notes: each note of the taken tracks against
// the module's rows, row by row. Its parts judge where each note is written
// (by name, doubled into a voice, in the chord), the notes left without a
// cell, and whether each note's end shows in its voice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks/chord_notes.hpp"
#include "checks/module_voices.hpp"
#include "checks/named_voices.hpp"
#include "checks/note_ends.hpp"
#include "checks/note_rows.hpp"
#include "checks/unwritten_notes.hpp"

namespace checks::music {

// The taken tracks' notes against the module's rows.
class NoteCheck {
public:
    NoteCheck(const ModuleText& module, const ModuleVoices& voices, const RowFacts& facts, std::vector<SongNote>& notes,
              const TrackerOptions& options, TrackerReport& report);

    void run();

    std::uint64_t missing() const { return tally_.missing; }
    std::uint64_t unplayed() const { return tally_.unplayed; }
    std::uint64_t maybe_in_chord() const { return tally_.maybe_in_chord; }
    std::uint64_t shared_in_chord() const { return tally_.shared_in_chord; }
    std::uint64_t unsure() const { return tally_.unsure; }
    std::uint64_t surely_cut() const { return tally_.surely_cut; }
    std::uint64_t maybe_cut() const { return tally_.maybe_cut; }

private:
    void check_row(std::uint64_t row, std::size_t first, std::size_t last);

    std::vector<SongNote>& notes_;
    TrackerReport& report_;
    Check check_;
    NoteTally tally_;
    ChordCheck::Sounding sounding_{};  // notes of each name sounding on the current row
    const NoteRows rows_;
    NoteEnds ends_;
    UnwrittenNotes unwritten_;
    NamedVoiceCheck named_;
    ChordCheck chord_;
};

}  // namespace checks::music
