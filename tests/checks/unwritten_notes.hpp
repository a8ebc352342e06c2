// The notes of a row with no cell of their own, neither carried nor in the
// chord: given up on, and reported as never written where voices were to
// spare, unless a later note took their part, their part's voice was taken,
// or they fold into the octave of a written note of their name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks/note_rows.hpp"

namespace checks::music {

class UnwrittenNotes {
public:
    UnwrittenNotes(const NoteRows& rows, const std::vector<SongNote>& notes, NoteTally& tally, TrackerReport& report);

    // The row's notes are notes [first, last).
    void start_row(std::uint64_t row, std::size_t first, std::size_t last) { crowded_ = crowded(row, first, last); }
    // A note without a cell of its own, neither carried nor in the chord.
    void give_up(std::size_t n);
    // Reports the row's notes given up on that nothing explains.
    void check_unexplained(std::uint64_t row, std::size_t first, std::size_t last);

    // By part a later note of the row that is higher (or lower) takes the
    // melody (or bass) voice from one written there on this row.
    bool followed_in_its_part(std::size_t n, std::size_t first, std::size_t last) const;
    // A melody (or bass) note struck after another of its part was written and
    // ended on this row: that voice is not free again until the next row. Of the
    // key of the latest note shown there, it joins that note's cell instead.
    bool found_its_voice_taken(std::size_t n, std::size_t first, std::size_t last) const;

private:
    bool crowded(std::uint64_t row, std::size_t first, std::size_t last) const;
    bool folded_beside_its_name(std::size_t n, std::size_t first, std::size_t last) const;

    const NoteRows& rows_;
    const std::vector<SongNote>& notes_;
    NoteTally& tally_;
    Check check_;
    bool crowded_ = false;                  // of the row being checked
    std::vector<std::size_t> unexplained_;  // its notes neither written nor carried
};

}  // namespace checks::music
