// Where the notes of a row are written by name: pairs each name's cells
// with the notes of that name starting there, reports a cell no such note
// starts and a written note's wrong volume or voice, keeps the notes a
// voice carries by name (doubled into it) and leaves the rest to the chord
// or to be given up. Also judges a volume written with no note.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks/note_ends.hpp"
#include "checks/note_rows.hpp"

namespace checks::music {

class NamedVoiceCheck {
public:
    NamedVoiceCheck(const NoteRows& rows, std::vector<SongNote>& notes, NoteEnds& ends, NoteTally& tally,
                    TrackerReport& report);

    void start_row() {
        pending_.clear();
        carried_here_.clear();
    }
    // A volume with no note follows the controllers of the note its voice sounds.
    void check_volume_change(std::uint64_t row, std::size_t v);
    // Pairs the voices showing one name on a row with the notes of that name
    // starting there, so that every voice shows its note's end and volume.
    void match(std::uint64_t row, int name, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes);

    // The current row's notes no voice shows by name nor carries.
    const std::vector<std::size_t>& pending() const { return pending_; }
    // The current row's notes a voice carries by name.
    const std::vector<std::size_t>& carried_here() const { return carried_here_; }

private:
    bool carried(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                 const std::vector<std::size_t>& note_of, std::size_t n);
    bool augment(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                 std::size_t c, std::vector<bool>& seen, std::vector<std::size_t>& voice_of,
                 std::vector<std::size_t>& note_of) const;
    // Which notes one pass of the matching tries for a cell.
    struct Tier {
        bool replaced;  // struck again at its own tick by its own track and channel
        Rank rank;
        bool folded;  // of another octave than the cell's name
        int name;
    };
    bool augment_from(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                      std::size_t c, const Tier& tier, std::vector<bool>& seen, std::vector<std::size_t>& voice_of,
                      std::vector<std::size_t>& note_of) const;
    void settle(std::uint64_t row, std::size_t v, SongNote& note);

    const NoteRows& rows_;
    std::vector<SongNote>& notes_;
    NoteEnds& ends_;
    NoteTally& tally_;
    TrackerReport& report_;
    Check check_;
    std::array<std::vector<std::size_t>, kVoices> voice_notes_;  // the notes each voice was last written for or carries
    std::vector<std::size_t> pending_;
    std::vector<std::size_t> carried_here_;
};

}  // namespace checks::music
