// Notes struck again, or displaced, within one row: what the row's cells
// keep of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/midi_file.hpp"
#include "module/module_writer.hpp"
#include "rows/tracker_rows.hpp"
#include "song/note_stream.hpp"
#include "song/song_plan.hpp"
#include "smf_builder.hpp"

namespace quellaro {
namespace {

using smf::note_off;
using smf::note_on;

constexpr std::uint16_t kDivision = 96;  // 24 ticks a row at 4 rows per beat

std::string controller(std::uint32_t delta, int number, int value) {
    return smf::varlen(delta) + smf::bytes({0xB0, number, value});
}

std::string note_text(const Cell& cell) {
    if (cell.note == Cell::kRelease) return "R--";
    return std::string(note_name(cell.note == Cell::kEmpty ? -1 : cell.note));
}

struct Built {
    std::vector<std::string> rows;  // each row's three notes, "C-4 --- R--"
    std::vector<int> volumes;       // each row's volume digits, voice by voice
    std::uint32_t replaced = 0;     // notes replaced on their own row, never written
    TrackerRows result;
};

// The rows of one track with controllers in the stream, voices by part and chords as arpeggios.
Built build(const std::string& events) {
    const std::string bytes = smf::file(1, {events + smf::end_of_track()}, kDivision);
    MidiFile file;
    EXPECT_EQ(load_midi_file(bytes, file), LoadStatus::ok);
    MergedNotes notes(file, {0}, StreamPolicy{kAllButDrums, false, true});
    const NoteSource source = [&notes](NoteEvent& note) { return notes.next(note); };
    Built built;
    const RowSink sink = [&built](const CellRow& row) {
        built.rows.push_back(note_text(row.voices[0]) + ' ' + note_text(row.voices[1]) + ' ' + note_text(row.voices[2]));
        for (const Cell& cell : row.voices) built.volumes.push_back(cell.volume);
        built.replaced += row.replaced;
        return true;
    };
    built.result = build_tracker_rows(source, Grid{4, ticks_per_quarter(kDivision)}, NotePolicy{}, {}, sink);
    return built;
}

// The inner note of a chord, struck again once the outer notes have ended,
// is the melody now and leaves the chord for voice 1; a controller ten rows
// on, with nothing sounding, adds no rows past the last release.
TEST(RestruckNotes, AControllerAfterTheLastReleaseAddsNoRows) {
    const std::string events = note_on(0, 48) + note_on(0, 60) + note_on(0, 72) + note_off(24, 48) + note_off(0, 72) +
                               note_on(0, 60) + note_off(6, 60) + controller(210, 7, 100);
    const Built built = build(events);
    EXPECT_EQ(built.rows, (std::vector<std::string>{"C-5 C-4 C-3", "C-4 R-- R--", "R-- --- ---"}));
    EXPECT_TRUE(built.result.complete);
    EXPECT_EQ(built.result.song_rows, built.rows.size());
}

// One track strikes a key twice at one tick: the first strike ends where
// the second starts, so the one cell shows the second, at its volume.
TEST(RestruckNotes, AKeyStruckTwiceAtOneTickShowsTheLastStrike) {
    const Built built = build(note_on(0, 24, 60) + note_on(0, 24, 127) + note_off(24, 24));
    EXPECT_EQ(built.rows, (std::vector<std::string>{"C-1 --- ---", "R-- --- ---"}));
    ASSERT_FALSE(built.volumes.empty());
    EXPECT_EQ(built.volumes[0], 15);
}

// A higher note takes voice 1 from a note written on this row that still
// sounds: that note moves to a free voice, where it is heard, rather than
// being replaced unheard; so do both notes of a key two channels strike.
TEST(RestruckNotes, ANoteDisplacedOnItsOwnRowMovesToAFreeVoice) {
    const std::string alone = note_on(0, 55) + note_on(6, 57, 100, 1) + note_off(18, 55) + note_off(0, 57, 1);
    const std::string doubled = note_on(0, 55) + note_on(0, 55, 100, 2) + note_on(6, 57, 100, 1) + note_off(18, 55) +
                                note_off(0, 55, 2) + note_off(0, 57, 1);
    for (const std::string& events : {alone, doubled}) {
        const Built built = build(events);
        EXPECT_EQ(built.rows, (std::vector<std::string>{"A-3 --- G-3", "R-- --- R--"}));
        EXPECT_EQ(built.result.counts.notes_cut, 0u);
        EXPECT_EQ(built.replaced, 0u);
    }
}

// A lower bass takes voice 3 from a note written there on this row while
// every other voice sounds: the chord of voice 2 takes that note in, so it
// is heard, rather than it being replaced unheard.
TEST(RestruckNotes, ANoteDisplacedWithNoVoiceFreeJoinsTheSoundingChord) {
    const std::string chord = note_on(0, 48) + note_on(0, 64) + note_on(0, 67) + note_on(0, 84);
    const std::string new_bass = note_off(24, 48) + note_on(0, 52) + note_on(6, 40);
    const std::string ends = note_off(18, 40) + note_off(0, 52) + note_off(0, 64) + note_off(0, 67) + note_off(0, 84);
    const Built built = build(chord + new_bass + ends);
    ASSERT_GE(built.rows.size(), 2u);
    EXPECT_EQ(built.rows[1], "--- E-3 E-2");
    EXPECT_EQ(built.result.counts.notes_cut, 0u);
    EXPECT_EQ(built.replaced, 0u);
}

// A chord key struck on a row and then struck again as the lowest note
// leaves the chord for the bass: the chord's cell, as it changes, is as loud
// as what is still struck in it, here nothing, so it shows no volume.
TEST(RestruckNotes, AKeyThatLeavesTheChordOnItsRowLeavesNoVolumeThere) {
    const std::string chord = note_on(0, 48, 40) + note_on(0, 60, 40) + note_on(0, 64, 40) + note_on(0, 84, 40);
    const std::string restrikes = note_on(24, 60, 120) + note_off(6, 48) + note_on(0, 60, 120);
    const std::string ends = note_off(18, 60) + note_off(0, 64) + note_off(0, 84);
    const Built built = build(chord + restrikes + ends);
    ASSERT_GE(built.rows.size(), 2u);
    EXPECT_EQ(built.rows[1], "--- E-4 C-4");
    EXPECT_EQ(built.volumes[3 + 1], 0);
    EXPECT_EQ(built.volumes[3 + 2], 15);
}

}  // namespace
}  // namespace quellaro
