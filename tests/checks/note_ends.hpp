// Whether each note's end shows in its voice: how well a voice's cell shows
// a note (its own end, carried on, struck again or cut), the ends due and
// marked, and the rows where the chord's notes start or end, which the chord
// voice may be written again on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks/note_rows.hpp"

namespace checks::music {

// How well a voice's cell shows a note, best first.
enum class Rank { own_end, carried_or_restruck, cut, none };

struct Fit {
    bool end = false;
    bool cut = false;        // the end shown is a new note of another key before the note's own end
    bool maybe_cut = false;  // a new note that may have cut it, on its end's row or while its voice carries its key
    bool own = false;        // its voice shows its own end
    bool volume = false;
    bool voice = false;      // a pinned track's note in its voice, and no other there

    Rank rank() const {
        if (!end || !volume || !voice) return Rank::none;
        return own ? Rank::own_end : cut ? Rank::cut : Rank::carried_or_restruck;
    }
};

// How the cell of voice v on `row` shows `note`.
Fit fit(const NoteRows& rows, std::uint64_t row, std::size_t v, const SongNote& note);

// The ends of written notes, in their own voices and in the chord.
class NoteEnds {
public:
    NoteEnds(const NoteRows& rows, NoteTally& tally, TrackerReport& report);

    // Counts the end of a note written in voice v and reports it where the voice does not show it.
    void check_end(std::uint64_t row, std::size_t v, SongNote& note);
    // The chord is written again on the row where one of its notes ends.
    void settle_in_chord(std::uint64_t row, const SongNote& note);

    // A note of the chord on `row`: the chord is written there, and may be again where the note ends.
    void changes_chord(std::uint64_t row, const SongNote& note);
    void may_change_at_end(const SongNote& note);
    // A note cut on row k may have moved into the chord sounding there, played
    // by its ornament or left out: its end may then change the chord.
    void may_go_on_in_chord(std::uint64_t k, const SongNote& note);
    // A note of the chord starts or ends on `row`.
    bool chord_changes_on(std::uint64_t row) const { return chord_change_[row]; }

private:
    bool left_out_at_its_end(const SongNote& note) const;
    bool sounds_on(const SongNote& note) const;

    const NoteRows& rows_;
    NoteTally& tally_;
    TrackerReport& report_;
    Check check_;
    std::vector<bool> chord_change_;  // rows where a note of the chord starts or ends
};

}  // namespace checks::music
