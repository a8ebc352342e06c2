// The tracker-style conversion: grid, onsets, releases and voices of the
// rows; pattern reuse and limits; the choices made from the song; and the
// console and listing texts.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/printable_text.hpp"
#include "app/tracker_conversion.hpp"
#include "module/module_writer.hpp"
#include "midi/midi_file.hpp"
#include "module/tracker_module.hpp"
#include "rows/tracker_rows.hpp"
#include "song/note_stream.hpp"
#include "song/row_timing.hpp"
#include "song/song_plan.hpp"
#include "smf_builder.hpp"

namespace quellaro {
namespace {

using smf::note_off;
using smf::note_on;

// The first argument of note_on and note_off is the ticks since the event before in the same
// track, so note_on(0, 60) + note_off(48, 60) ends at tick 48, which is row 48 * 4 / 96 = 2. Keep
// this in mind when reading the expected rows: deltas add up along a track and start from 0 again
// in each new one.
constexpr std::uint16_t kDivision = 96;  // 24 ticks a row at 4 rows per beat

// A release is picked out before note_name is asked, and an empty cell goes in as -1, which comes
// back as "---" in the expected rows. Only cells that hold a pitch pass their value on unchanged.
std::string note_text(const Cell& cell) {
    if (cell.note == Cell::kRelease) return "R--";
    return std::string(note_name(cell.note == Cell::kEmpty ? -1 : cell.note));
}

// Each row as its three notes, "C-4 --- R--".
std::string row_text(const CellRow& row) {
    return note_text(row.voices[0]) + ' ' + note_text(row.voices[1]) + ' ' + note_text(row.voices[2]);
}

// The rows are copies of those the sink accepted, in song order, while the result holds the totals
// that build_tracker_rows returns. text() keeps only the notes, so a test about volume, speed,
// sample or ornament has to look at the cells themselves.
struct Built {
    std::vector<CellRow> rows;
    TrackerRows result;
    std::vector<std::string> text() const {
        std::vector<std::string> out;
        for (const CellRow& row : rows) out.push_back(row_text(row));
        return out;
    }
};

// The rows of tracks played together, as a file of format 1 holds them.
Built build_tracks(const std::vector<std::string>& tracks, NotePolicy policy = {},
                   const std::vector<SpeedChange>& speeds = {}, std::size_t row_limit = 1000) {
    Built built;
    // Returning false refuses the row and ends the walk. The size is tested before the push, so
    // with a limit of 2 rows 0 and 1 are stored, row 2 is offered and refused, and built.rows
    // stays at two.
    const RowSink sink = [&](const CellRow& row) {
        if (built.rows.size() == row_limit) return false;
        built.rows.push_back(row);
        return true;
    };
    const std::string bytes = smf::file(1, tracks, kDivision);
    MidiFile file;
    // EXPECT rather than ASSERT: the fatal gtest macros return without a value, so they do not
    // compile in a function that returns Built.
    EXPECT_EQ(load_midi_file(bytes, file), LoadStatus::ok);
    std::vector<std::size_t> every(tracks.size());
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
    // The drum switch has to reach both stages: the merged stream gets it here and the row builder
    // gets the same policy below. A case that turns drums off therefore tests the two together.
    MergedNotes notes(file, every, StreamPolicy{kAllButDrums, policy.drums.on});
    // The source refers to notes, a local, so it is good only until this function returns. That is
    // enough, as build_tracker_rows has pulled what it needs before built is handed back.
    const NoteSource source = [&notes](NoteEvent& note) { return notes.next(note); };
    built.result = build_tracker_rows(source, Grid{4, ticks_per_quarter(kDivision)}, policy, speeds, sink);
    return built;
}

// The speeds come before the policy here, the other way round from build_tracks. A bare {} fits
// either parameter, so check the order when adding an argument to a call.
Built build(const std::string& events, const std::vector<SpeedChange>& speeds = {}, NotePolicy policy = {},
            std::size_t row_limit = 1000) {
    return build_tracks({events}, policy, speeds, row_limit);
}

using Rows = std::vector<std::string>;

// The rows are compared as a whole list, so a missing or extra row at the end fails as well as a
// wrong cell. The cut is the expected notes_cut: notes already written that lost their voice to
// another note before their own end.
struct RowCase {
    const char* what;
    std::string events;
    Rows rows;
    std::uint64_t cut;
};

// Voice 2's cell, as "C-4 v9" (note and volume), "--- v12" or "---".
std::string chord_cell(const CellRow& row) {
    const Cell& cell = row.voices[1];
    // Volume 0 means that the cell sets no volume, so it adds no text. That keeps "C-4 v12", a
    // note struck with its volume, apart from "C-4", a note written with the volume column left
    // alone.
    const std::string volume = cell.volume != 0 ? " v" + std::to_string(cell.volume) : "";
    return note_text(cell) + volume;
}

// With no ornament for its shape (an empty table), the chord plays its
// lowest note alone: a note joining above it changes nothing that sounds.
// With no ornament for its shape, the chord plays its newest note, so that
// a note joining it is heard on its own row; a chord that sounds as before
// is not struck again.
TEST(TrackerRows, AChordWithNoOrnamentPlaysItsNewestNote) {
    struct Case {
        const char* what;
        std::string joining;  // a track of its own
        Rows cells;           // voice 2 on rows 0 to 2
    };
    // Velocity 100 gives volume ceil(100 * 15 / 127) = 12 and velocity 127 gives 15, hence v12 and
    // v15. When the joining note ends on row 2, the lower note comes back as a plain "C-4" with no
    // volume. Where 60 and 64 start at the same tick, the cell shows the lower one, so nothing has
    // to be written when 64 leaves.
    const Case cases[] = {
        {"a note above the lowest: heard on its row, then the lowest again", note_on(24, 64, 100) + note_off(24, 64),
         {"C-4 v12", "E-4 v12", "C-4"}},
        {"louder: as loud as it", note_on(24, 64, 127) + note_off(24, 64), {"C-4 v12", "E-4 v15", "C-4"}},
        {"a note above the lowest leaving it: sounds as before, no cell", note_on(0, 64, 100) + note_off(24, 64),
         {"C-4 v12", "---", "---"}},
        {"the lowest key struck again by another track: written", note_on(24, 60, 100) + note_off(24, 60),
         {"C-4 v12", "C-4 v12", "---"}},
        {"a note below the lowest: the chord's new lowest", note_on(24, 55, 100) + note_off(24, 55),
         {"C-4 v12", "G-3 v12", "C-4"}},
    };
    for (const Case& c : cases) {
        // Keys 84 and 36 hold voices 1 and 3 through all the rows looked at, which leaves voice 2
        // to key 60 and the joining note together. In all but the third case the joining note
        // sounds from tick 24 to 48, so it is heard on row 1 and gone on row 2.
        const std::string melody = note_on(0, 84) + note_off(96, 84);
        const std::string inner = note_on(0, 60) + note_off(96, 60);
        const std::string bass = note_on(0, 36) + note_off(96, 36);
        const Built built = build_tracks({melody, inner, c.joining, bass});
        Rows cells;
        // The second bound keeps a result that is too short from being read past its end; the
        // comparison then fails on the number of cells.
        for (std::size_t r = 0; r < 3 && r < built.rows.size(); ++r) cells.push_back(chord_cell(built.rows[r]));
        EXPECT_EQ(cells, c.cells) << c.what;
    }
}

// A table counted from the song's first rows gives ornaments to the shapes
// those rows play, and to no shape heard only after them; the rows before
// the table is known come out as they would with that table given.
TEST(TrackerRows, AChordTableCountedFromTheFirstRowsHoldsTheirShapes) {
    // The first note-off carries the whole 48 ticks and the others follow with delta 0, so a chord
    // lasts two rows and the next one starts at the tick where it ends. Keys 36 and 84 take the
    // outer voices, which puts the inner keys in voice 2 as one chord.
    const auto chord = [](std::initializer_list<int> inner) {
        std::string events = note_on(0, 36) + note_on(0, 84);
        for (int key : inner) events += note_on(0, key);
        events += note_off(48, 36) + note_off(0, 84);
        for (int key : inner) events += note_off(0, key);
        return events;
    };
    // A major chord on rows 0 and 2, a minor one on rows 4 and 6.
    const std::string song = chord({60, 64, 67}) + chord({60, 64, 67}) + chord({60, 63, 67}) + chord({60, 63, 67});
    // A shape has one bit for each semitone above the lowest note. Keys 60, 64 and 67 lie 0, 4 and
    // 7 above it: 1 + 16 + 128 = 0x91. Keys 60, 63 and 67 give 1 + 8 + 128 = 0x89.
    constexpr ChordShape kMajor = 0x91;  // the lowest, a major third, a fifth
    constexpr ChordShape kMinor = 0x89;
    NotePolicy first_rows;
    // Three rows reach the major chords on rows 0 and 2 but stop short of the minor one on row 4,
    // so just one shape may enter the table.
    first_rows.table_rows = 3;
    const Built counted = build(song, {}, first_rows);
    EXPECT_EQ(counted.result.chord_table.shapes(), std::vector<ChordShape>{kMajor});
    ASSERT_GE(counted.rows.size(), 7u);
    // Ornament 1 belongs to the first shape of the table and 0 means no ornament. The minor chord
    // on row 4 has no shape in the table, so its cell falls back to a single note, here the lowest
    // since its three notes start together.
    EXPECT_EQ(counted.rows[0].voices[1].ornament, 1);
    EXPECT_EQ(counted.rows[4].voices[1].ornament, 0);
    EXPECT_EQ(counted.rows[4].voices[1].note, 60);

    // The second run starts with the finished table, so its first rows can use the ornament at
    // once. Equal rows show that the counting run also gives rows 0 to 2 their ornaments, although
    // it must look at those rows before it knows the table.
    NotePolicy given;
    given.chord_table = counted.result.chord_table;
    const Built known = build(song, {}, given);
    // This has to be fatal: the loop below indexes both lists by the rows of one of them.
    ASSERT_EQ(known.rows.size(), counted.rows.size());
    for (std::size_t r = 0; r < known.rows.size(); ++r) EXPECT_TRUE(known.rows[r] == counted.rows[r]) << "row " << r;
    EXPECT_EQ(known.result.counts, counted.result.counts);

    NotePolicy whole_song;
    // 1000 is more rows than the song has, so the count runs to the end of the song and meets both
    // shapes. Their order in the table is not part of the check, which is why the minor shape is
    // searched for rather than indexed.
    whole_song.table_rows = 1000;
    const Built every = build(song, {}, whole_song);
    const std::vector<ChordShape>& shapes = every.result.chord_table.shapes();
    EXPECT_EQ(shapes.size(), 2u);
    EXPECT_NE(std::find(shapes.begin(), shapes.end(), kMinor), shapes.end());
    EXPECT_NE(every.rows[4].voices[1].ornament, 0);
}

// Each note that joins a voice sounding its key for another note counts
// as doubled once, even where the note that took the voice has ended.
TEST(TrackerRows, NotesJoiningAVoiceWhoseFirstNoteEndedCountAsDoubled) {
    const std::string first = note_on(6, 60) + note_off(90, 60);  // strikes with track 1's second note
    // At tick 0 this track's first note takes the voice, at tick 2 the doubler joins it, and at
    // tick 4 the first note ends while the doubler keeps the voice sounding. At tick 6 this
    // track's second note and the note of the track before both join. All of it lies within the 24
    // ticks of row 0, so four notes make one written cell.
    const std::string taker = note_on(0, 60) + note_off(4, 60) + note_on(2, 60) + note_off(90, 60);
    const std::string doubler = note_on(2, 60) + note_off(94, 60);
    const Built built = build_tracks({first, taker, doubler});
    EXPECT_EQ(built.text()[0], "C-4 --- ---");
    EXPECT_EQ(built.result.notes_taken, 4u);
    EXPECT_EQ(built.result.notes_doubled, 3u);  // the doubler, then both notes struck at tick 6
}

// A cell holds either a note or a release. A note from tick 0 to 10 starts and ends in row 0, so
// its release moves to row 1, and a note that starts in row 1 and takes the voice replaces that
// release. The cut counts need care: a voice taken at the very tick its old note ends cuts
// nothing, while one taken earlier counts 1.
TEST(TrackerRows, OnsetsReleasesAndVoices) {
    const RowCase cases[] = {
        {"a held note: written once, then held, released on its end row",
         note_on(0, 60) + note_off(48, 60), {"C-4 --- ---", "--- --- ---", "R-- --- ---"}, 0},
        {"a note within one row is written, its release on the next row",
         note_on(0, 60) + note_off(10, 60), {"C-4 --- ---", "R-- --- ---"}, 0},
        {"a new note on the next row takes the voice instead of the release",
         note_on(0, 60) + note_off(10, 60) + note_on(14, 64) + note_off(24, 64),
         {"C-4 --- ---", "E-4 --- ---", "R-- --- ---"}, 0},
        {"a note starting as another ends takes its voice, over the release",
         note_on(0, 60) + note_off(24, 60) + note_on(0, 62) + note_off(24, 62),
         {"C-4 --- ---", "D-4 --- ---", "R-- --- ---"}, 0},
        {"a pitch struck again keeps its voice and cuts the old note; one note-off ends it",
         note_on(0, 60) + note_on(0, 67) + note_on(48, 60) + note_off(24, 60) + note_off(0, 67),
         {"C-4 G-4 ---", "--- --- ---", "C-4 --- ---", "R-- R-- ---"}, 1},
        {"a key struck again before its old note-off at one tick: the old note ends, the new one sounds on",
         note_on(0, 60) + note_on(48, 60) + note_off(0, 60) + note_off(48, 60),
         {"C-4 --- ---", "--- --- ---", "C-4 --- ---", "--- --- ---", "R-- --- ---"}, 0},
        {"within a tick notes end before notes start: a chord change written new notes first loses nothing",
         note_on(0, 60) + note_on(0, 64) + note_on(0, 67) + note_on(48, 62) + note_on(0, 65) + note_on(0, 69) +
             note_off(0, 60) + note_off(0, 64) + note_off(0, 67) + note_off(24, 62) + note_off(0, 65) + note_off(0, 69),
         {"C-4 E-4 G-4", "--- --- ---", "D-4 F-4 A-4", "R-- R-- R--"}, 0},
        {"a note that starts and ends at one tick is written and released",
         note_on(0, 60) + note_off(0, 60), {"C-4 --- ---", "R-- --- ---"}, 0},
        {"a stolen note's own note-off does not end the note that took its voice",
         note_on(0, 60) + note_on(0, 64) + note_on(0, 67) + note_on(24, 72) + note_off(24, 64) + note_off(24, 60) +
             note_off(0, 67) + note_off(0, 72),
         {"C-4 E-4 G-4", "--- C-5 ---", "--- --- ---", "R-- R-- R--"}, 1},
        {"a chord of four in one row keeps its outer notes; the inner one is never written",
         note_on(0, 60) + note_on(0, 64) + note_on(0, 67) + note_on(0, 72) + note_off(24, 60) + note_off(0, 64) +
             note_off(0, 67) + note_off(0, 72),
         {"C-4 C-5 G-4", "R-- R-- R--"}, 0},
        {"a fourth note later replaces the oldest inner note, and the top and bottom stay",
         note_on(0, 60) + note_on(0, 64) + note_on(0, 67) + note_on(48, 72) + note_off(24, 60) + note_off(0, 64) +
             note_off(0, 67) + note_off(0, 72),
         {"C-4 E-4 G-4", "--- --- ---", "--- C-5 ---", "R-- R-- R--"}, 1},
        {"a new lowest note makes the old bass an inner note: the oldest inner note gives way",
         note_on(0, 60) + note_on(0, 64) + note_on(0, 67) + note_on(24, 48) + note_off(24, 48) + note_off(0, 60) +
             note_off(0, 64) + note_off(0, 67),
         {"C-4 E-4 G-4", "C-3 --- ---", "R-- R-- R--"}, 1},
        {"a note with no note-off ends with its track",
         note_on(0, 60) + smf::end_of_track(72), {"C-4 --- ---", "--- --- ---", "--- --- ---", "R-- --- ---"}, 0},
        {"a stray note-off and, with the drums off, channel 10 make no rows",
         note_off(200, 61) + note_on(0, 36, 100, 9) + note_off(24, 36, 9), {}, 0},
        {"a velocity-0 note-on ends a note; a long gap is empty rows",
         note_on(0, 60) + note_on(24, 60, 0) + note_on(72, 62) + note_off(24, 62),
         {"C-4 --- ---", "R-- --- ---", "--- --- ---", "--- --- ---", "D-4 --- ---", "R-- --- ---"}, 0},
    };
    NotePolicy lowest;
    // This rule fills voices from the first free one upwards, so a case can be read without
    // working out which note is the melody or the bass. A chord written 60, 64, 67 lands in voices
    // 1, 2, 3 in that order.
    lowest.voices = VoiceRule::lowest;
    lowest.drums.on = false;
    for (const RowCase& c : cases) {
        // The case about a missing note-off brings its own end of track at tick 72 and gets a
        // second one here. Its release is expected on row 72 / 24 = 3, so the first end of track
        // is the one that counts.
        const Built built = build(c.events + smf::end_of_track(), {}, lowest);
        EXPECT_EQ(built.text(), c.rows) << c.what;
        EXPECT_EQ(built.result.counts.notes_cut, c.cut) << c.what;
        EXPECT_TRUE(built.result.complete) << c.what;
        // The row of the last release counts as part of the song, and events that start no note
        // give 0 rows. This equality holds because the limit of 1000 rows is not reached here.
        EXPECT_EQ(built.result.song_rows, c.rows.size()) << c.what;
    }
}

// The pins come last and have defaults so that most cases can leave them out. They are track
// indexes from 0: with pins 1 and 2, key 72 of track 1 goes to voice 1 and key 40 of track 2 to
// voice 3, and the higher key 84 of track 0 has to take voice 2.
struct SongCase {
    const char* what;
    std::vector<std::string> tracks;  // each closed with its end of track
    Rows rows;
    std::uint64_t cut;
    std::uint64_t doubled;
    std::optional<std::uint16_t> melody_track = std::nullopt;
    std::optional<std::uint16_t> bass_track = std::nullopt;
};

// Under the default rule the highest part goes to voice 1, the lowest to voice 3 and what lies
// between to voice 2; a single note on its own goes to voice 1. Joining a key that already sounds
// counts as doubled and not as cut, even when a later row strikes it again, because the voice goes
// on until the last of its notes ends.
TEST(TrackerRows, TracksMergedWithVoicesByPart) {
    // The end of track is added with its default delta, after the note-offs, so it closes the
    // track without shortening a note.
    const auto end = [](const std::string& events) { return events + smf::end_of_track(); };
    const SongCase cases[] = {
        {"an end and a start at one tick in two tracks: the end comes first, though its track is later",
         {end(note_on(48, 76) + note_off(24, 76)), end(note_on(0, 72) + note_off(48, 72))},
         {"C-5 --- ---", "--- --- ---", "E-5 --- ---", "R-- --- ---"}, 0, 0},
        {"a unison across tracks takes one voice, released when the later note ends",
         {end(note_on(0, 60) + note_off(48, 60)), end(note_on(0, 60) + note_off(72, 60))},
         {"C-4 --- ---", "--- --- ---", "--- --- ---", "R-- --- ---"}, 0, 1},
        {"a key struck again by another track on a later row is written again in its voice",
         {end(note_on(0, 60) + note_off(96, 60)), end(note_on(48, 60) + note_off(24, 60))},
         {"C-4 --- ---", "--- --- ---", "C-4 --- ---", "--- --- ---", "R-- --- ---"}, 0, 1},
        {"the melody and the bass keep their voices through a chord change",
         {end(note_on(0, 72) + note_off(96, 72) + note_on(0, 74) + note_off(96, 74)),
          end(note_on(0, 48) + note_on(0, 55) + note_off(48, 48) + note_off(0, 55) + note_on(0, 50) + note_on(0, 57) +
              note_off(48, 50) + note_off(0, 57))},
         {"C-5 G-3 C-3", "--- --- ---", "--- A-3 D-3", "--- --- ---", "D-5 R-- R--", "--- --- ---", "--- --- ---",
          "--- --- ---", "R-- --- ---"}, 0, 0},
        {"a legato melody note goes on in the melody voice, cutting the note it overlaps",
         {end(note_on(0, 72) + note_on(48, 74) + note_off(12, 72) + note_off(36, 74)),
          end(note_on(0, 48) + note_off(96, 48))},
         {"C-5 --- C-3", "--- --- ---", "D-5 --- ---", "--- --- ---", "R-- --- R--"}, 1, 0},
        {"a note between melody and bass with every voice taken replaces the oldest inner note",
         {end(note_on(0, 84) + note_off(96, 84)), end(note_on(0, 48) + note_on(0, 60) + note_off(96, 48) + note_off(0, 60)),
          end(note_on(48, 64) + note_off(48, 64))},
         {"C-6 C-4 C-3", "--- --- ---", "--- E-4 ---", "--- --- ---", "R-- R-- R--"}, 1, 0},
        {"pinned tracks take voices 1 and 3 whatever their pitch; the others keep out of them",
         {end(note_on(0, 84) + note_off(48, 84)), end(note_on(0, 72) + note_off(48, 72)),
          end(note_on(0, 40) + note_off(48, 40))},
         {"C-5 C-6 E-2", "--- --- ---", "R-- R-- R--"}, 0, 0, 1, 2},
        {"the pinned melody voice is kept free of a higher note of another track",
         {end(note_on(0, 84) + note_off(96, 84)), end(note_on(48, 72) + note_off(48, 72))},
         {"--- C-6 ---", "--- --- ---", "C-5 --- ---", "--- --- ---", "R-- R-- ---"}, 0, 0, 1, std::nullopt},
        {"a pinned melody note cuts what sounds in its voice, even a higher note",
         {end(note_on(0, 72) + note_on(48, 67) + note_off(12, 72) + note_off(36, 67))},
         {"C-5 --- ---", "--- --- ---", "G-4 --- ---", "--- --- ---", "R-- --- ---"}, 1, 0, 0, std::nullopt},
    };
    for (const SongCase& c : cases) {
        NotePolicy policy;
        // With chords dropped, voice 2 holds one inner note at a time. The cases about replacing
        // the oldest inner note depend on this: where chords share the voice, a new inner note
        // would join the old one instead of cutting it.
        policy.chords = ChordRule::drop;
        policy.melody_track = c.melody_track;
        policy.bass_track = c.bass_track;
        const Built built = build_tracks(c.tracks, policy);
        EXPECT_EQ(built.text(), c.rows) << c.what;
        EXPECT_EQ(built.result.counts.notes_cut, c.cut) << c.what;
        EXPECT_EQ(built.result.notes_doubled, c.doubled) << c.what;
    }
}

// The same two tracks are laid out under both rules. By lowest free voice, the bass comes first as
// track 0 and gets voice 1, and the tune gets voice 2. By part, pitch decides: the tune goes to
// voice 1 and the bass to voice 3, with voice 2 left empty.
TEST(TrackerRows, TheLowestRuleTakesTheLowestFreeVoiceAcrossTracks) {
    NotePolicy lowest;
    lowest.voices = VoiceRule::lowest;
    const std::string bass = note_on(0, 48) + note_off(48, 48) + smf::end_of_track();
    const std::string tune = note_on(0, 72) + note_off(48, 72) + smf::end_of_track();
    EXPECT_EQ(build_tracks({bass, tune}, lowest).text(), (Rows{"C-3 C-5 ---", "--- --- ---", "R-- R-- ---"}));
    EXPECT_EQ(build_tracks({bass, tune}).text(), (Rows{"C-5 --- C-3", "--- --- ---", "R-- --- R--"}));
}

TEST(TrackerRows, ACutCountsWithTheRowThatCutsOnceTheSinkTakesIt) {
    // C-4 struck again on rows 1 and 2: each cuts the one before.
    const std::string restruck = note_on(0, 60) + note_on(24, 60) + note_on(24, 60) + note_off(24, 60) + smf::end_of_track();
    const Built whole = build(restruck);
    EXPECT_EQ(whole.text(), (Rows{"C-4 --- ---", "C-4 --- ---", "C-4 --- ---", "R-- --- ---"}));
    EXPECT_EQ(whole.result.counts.notes_cut, 2u);
    // The limit of 2 makes the sink refuse row 2, which holds the second cut. Each row carries its
    // own counts, so the total must be the sum over the accepted rows: 0 for row 0 and 1 for row
    // 1.
    const Built refused = build(restruck, {}, {}, 2);
    ASSERT_EQ(refused.rows.size(), 2u);
    EXPECT_EQ(refused.rows[1].counts.notes_cut, 1u);
    EXPECT_EQ(refused.result.counts.notes_cut, 1u);  // not the cut of row 2, which the sink refused
}

TEST(TrackerRows, ANoteReplacedOnItsOnsetRowIsCountedAsNeverWritten) {
    NotePolicy one_inner_note;
    // Voice 2 may then hold just one inner note, so four notes starting together are one too many
    // for three voices. The one that gives way was never heard: it goes into the row's replaced
    // count, yet notes_taken still includes it.
    one_inner_note.chords = ChordRule::drop;
    const Built built = build(smf::chord_track(), {}, one_inner_note);
    ASSERT_FALSE(built.rows.empty());
    EXPECT_EQ(built.rows[0].replaced, 1u);
    EXPECT_EQ(built.result.notes_taken, 4u);
}

// Velocities are ignored under this policy, so cells carry volume 0, which leaves the volume
// column empty.
NotePolicy quiet_policy() {
    NotePolicy policy;
    policy.volumes = false;
    return policy;
}

// The volume is the velocity scaled to 15 and rounded up. Rounding up matters at the low end:
// velocity 1 gives ceil(15 / 127) = 1, while 0 would mean that the cell sets no volume and the
// quiet note would play at whatever level was set before.
TEST(TrackerRows, VolumesFromVelocitiesAndSpeedInTheFirstVoice) {
    const Built built = build(note_on(0, 60, 127) + note_on(0, 62, 64) + note_on(0, 64, 1) + note_off(48, 60) +
                                  note_off(0, 62) + note_off(0, 64) + smf::end_of_track(),
                              {{1, 0x0C}});
    ASSERT_EQ(built.rows.size(), 3u);
    // By part: the top note (velocity 1) in voice 1, the bottom (127) in voice 3.
    EXPECT_EQ(built.rows[0].voices[0].volume, 1);
    EXPECT_EQ(built.rows[0].voices[1].volume, 8);  // ceil(64 * 15 / 127)
    EXPECT_EQ(built.rows[0].voices[2].volume, 15);
    EXPECT_EQ(built.rows[0].voices[0].sample, 1);
    // Row 1 starts no note, yet the speed change asked for on that row must still appear, in voice
    // 1. The row before it has speed 0, which stands for no change.
    EXPECT_EQ(built.rows[1].voices[0].speed, 0x0C);
    EXPECT_EQ(built.rows[0].voices[0].speed, 0);

    const Built quiet = build(note_on(0, 60) + note_off(24, 60) + smf::end_of_track(), {}, quiet_policy());
    EXPECT_EQ(quiet.rows[0].voices[0].volume, 0);
}

// The note-off lies far beyond ten rows. The walk has to end at the first refused row instead of
// running through the empty rows to the end of the song, and complete is what tells the caller
// that rows are missing.
TEST(TrackerRows, TheWalkStopsWhenTheSinkIsFull) {
    const Built built = build(note_on(0, 60) + note_off(2'000'000'000, 60) + smf::end_of_track(), {}, {}, 10);
    EXPECT_EQ(built.rows.size(), 10u);
    EXPECT_FALSE(built.result.complete);
}

// The row is tick * rows_per_beat / ticks per quarter, rounded down: 23 * 4 / 96 is still row 0
// and 479 * 6 / 480 is row 5. Ticks per quarter is kept as a fraction because an SMPTE division
// may not give a whole number: at 29.97 ticks a quarter, tick 30 is just past the beat and so in
// row 4.
TEST(Grid, RowOfATickIsExactForAnyDivision) {
    struct Case {
        std::uint16_t division;
        std::uint64_t rows_per_beat, tick, row;
    };
    const Case cases[] = {
        {96, 4, 23, 0},
        {96, 4, 24, 1},
        {480, 6, 479, 5},
        {7, 4, 7 * 1'000'000'007ull, 4'000'000'028ull},  // no drift over a long song
        {0xE728, 4, 500, 4},                               // SMPTE 25 fps x 40: 500 ticks a quarter
        {0xE302, 4, 30, 4},                               // 29.97 fps x 2: a quarter is 29.97 ticks
        {96, 48, 0xFFFF'FFFF'FFFFull, 0xFFFF'FFFF'FFFFull / 2},
        {1, 48, ~0ull, 1ull << 62},  // far past any module: saturated, never wrapped
    };
    for (const Case& c : cases) {
        // The extra parentheses are needed: the preprocessor would take the comma inside the
        // braces as a separator between macro arguments.
        EXPECT_EQ((Grid{c.rows_per_beat, ticks_per_quarter(c.division)}.row_of(c.tick)), c.row)
            << c.division << " " << c.tick;
    }
    // A numerator of 0 marks a division that gives no usable grid. It has to be checked before a
    // Grid is used, since the numerator is what the row calculation divides by.
    EXPECT_EQ(ticks_per_quarter(0).numerator, 0u);
    EXPECT_EQ(ticks_per_quarter(0xE700).numerator, 0u);  // SMPTE with no ticks per frame
}

// Apart from the pitch these rows are identical: sample 1 and volume 15 in voice 1, the other
// voices empty. Two patterns built from them are therefore equal exactly when their notes are.
CellRow note_row(std::uint8_t note) {
    CellRow row;
    row.voices[0] = Cell{note, 1, 0, false, 15, 0};
    return row;
}

// With two rows a pattern the notes split into (60, 62), (60, 62) and (64). The second pair reuses
// pattern 0, and finish() closes the short third one as pattern 1. Rows and notes are counted as
// played and not as stored: 5 each, though the two patterns hold only 3 notes.
TEST(PatternPacker, APatternEqualToAnEarlierOneIsNamedAgain) {
    PatternPacker packer(2);
    for (std::uint8_t note : {60, 62, 60, 62, 64}) ASSERT_TRUE(packer.add(note_row(note)));
    packer.finish();
    EXPECT_EQ(packer.patterns().size(), 2u);
    EXPECT_EQ(packer.order(), (std::vector<std::size_t>{0, 0, 1}));
    EXPECT_EQ(packer.rows(), 5u);
    EXPECT_EQ(packer.notes_written(), 5u);
    EXPECT_FALSE(packer.cut());
}

// Each of the two limits is reached alone. Distinct one-row patterns run out of pattern numbers
// first. A repeated two-row pattern needs only one number, so it is the play order that fills up,
// after 255 entries or 510 rows. The loops have bounds of their own, so a packer that refused
// nothing would fail the test rather than hang it.
TEST(PatternPacker, StopsAtTheLastPatternThatFits) {
    PatternPacker distinct(1);
    std::size_t taken = 0;
    for (std::uint8_t note = 0; note < 100 && distinct.add(note_row(note)); ++note) ++taken;
    distinct.finish();
    EXPECT_EQ(distinct.patterns().size(), kMaxDistinctPatterns);
    EXPECT_EQ(distinct.rows(), kMaxDistinctPatterns);
    EXPECT_EQ(taken, kMaxDistinctPatterns);
    EXPECT_TRUE(distinct.cut());

    PatternPacker repeated(2);
    taken = 0;
    while (taken < 1000 && repeated.add(note_row(60))) ++taken;
    repeated.finish();
    EXPECT_EQ(repeated.order().size(), kMaxPlayOrder);
    EXPECT_EQ(repeated.rows(), 2 * kMaxPlayOrder);
    EXPECT_EQ(repeated.patterns().size(), 1u);
    EXPECT_TRUE(repeated.cut());
}

// Every row is taken, but the last, shorter pattern finds no number left.
// A song that ends in a short pattern past the last pattern number is cut
// too, though every row was taken: the packer says so.
TEST(PatternPacker, ALastShortPatternThatDoesNotFitCutsTheSong) {
    // 170 rows fill 85 patterns of two rows exactly. An extra row is still accepted, as a pattern
    // can be compared with the earlier ones only once it is complete; finish() then finds it new,
    // drops it and reports the cut. Rows and chord counts must go back to 170 with it.
    for (const bool one_more : {false, true}) {
        PatternPacker packer(2);
        const auto chord_row = [](std::uint8_t note) {
            CellRow row = note_row(note);
            row.counts.chords_written = 1;
            return row;
        };
        for (std::uint8_t note = 0; note < 2 * kMaxDistinctPatterns; ++note) ASSERT_TRUE(packer.add(chord_row(note)));
        if (one_more) {
            // Reusing note 127 does not let the short pattern match an earlier one: the pairs are
            // (0, 1) to (168, 169), so 127 occurs only as the second row of a pair and a pattern
            // of 127 alone is new.
            ASSERT_TRUE(packer.add(chord_row(127)));  // the start of an 86th pattern
        }
        packer.finish();
        EXPECT_EQ(packer.cut(), one_more);
        EXPECT_EQ(packer.rows(), 2 * kMaxDistinctPatterns);
        EXPECT_EQ(packer.counts().chords_written, 2 * kMaxDistinctPatterns);  // of the rows kept
    }
}

TEST(TrackerModule, CellsCarrySampleVolumeAndSpeed) {
    PatternPacker packer(64);
    CellRow row = note_row(60);
    row.voices[0].speed = 6;
    row.voices[2] = Cell{Cell::kRelease, 0, 0, false, 0, 0};
    packer.add(row);
    // finish() closes the pattern: one row of the 64 has been added, and without this call it
    // would not yet be part of the patterns that the module text lists.
    packer.finish();
    const std::string text = tracker_module_text(packer, ModuleLayout{64, 5, "Tune", {}, {}});
    EXPECT_NE(text.find("\r\nTitle=Tune\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nSpeed=5\r\nPlayOrder=L0\r\n"), std::string::npos);
    // The cell's volume 15 is written as F and its speed 6 as B.06, in the columns of voice 1. The
    // release in voice 3 has a note text only, and voice 2 stays empty. The speed of 5 in the
    // layout is separate: it goes to the header as the starting speed.
    EXPECT_NE(text.find("[Pattern0]\r\n....|..|C-4 1..F B.06|--- .... ....|R-- .... ....\r\n"), std::string::npos);
}

TEST(SongPlan, SpeedFromTempoAndGrid) {
    struct Case {
        std::uint32_t tempo;
        std::uint64_t rows_per_beat;
        int speed;
    };
    // The speed is a row's length in frames, at 50 frames a second, rounded to a whole number.
    // 500000 microseconds a beat are 25 frames, so 4 rows a beat give 6.25, written as 6. The last
    // two cases lie outside what a speed can hold and are brought to the limits 1 and 255.
    const Case cases[] = {{500000, 4, 6}, {500000, 6, 4}, {500000, 8, 3}, {413793, 4, 5},
                          {666667, 4, 8}, {1, 4, 1},      {0xFFFFFF, 1, 255}};
    for (const Case& c : cases) EXPECT_EQ(speed_for_tempo(c.tempo, c.rows_per_beat), c.speed) << c.tempo;
}

// The kind is left at its default, and the speed tests rely on that default meaning a tempo event.
TimingEvent tempo_at(std::uint64_t tick, std::uint32_t tempo) {
    TimingEvent event;
    event.tick = tick;
    event.tempo = tempo;
    return event;
}

// The denominator is given as a power of two, as in a MIDI file: 3 with power 2 is 3/4, and 6 with
// power 3 is 6/8.
TimingEvent signature_at(std::uint64_t tick, std::uint32_t numerator, std::uint32_t power) {
    TimingEvent event;
    event.kind = TimingEvent::Kind::time_signature;
    event.tick = tick;
    event.signature = TimeSignature{numerator, power};
    return event;
}

TEST(SongPlan, SpeedChangesWhereTheTempoChangesTheSpeed) {
    const Grid grid{4, ticks_per_quarter(kDivision)};
    const std::vector<TimingEvent> timing = {
        tempo_at(0, 500000),   tempo_at(24, 510000),                           // still speed 6: no change
        tempo_at(48, 900000),  tempo_at(50, 333333),                           // one row: the last counts
        tempo_at(96, 1000000), signature_at(100, 3, 2), tempo_at(120, 500000)};
    EXPECT_EQ(starting_tempo(timing), 500000u);
    // The last argument is the speed already in force, so an event giving 6 again writes nothing:
    // 510000 makes 6.375 frames. On row 2 the tempo 900000 would give 11, but 333333 falls in the
    // same row and its 4 wins. On row 4, 1000000 makes 12.5 frames, rounded up to 13. The time
    // signature at tick 100 plays no part.
    const std::vector<SpeedChange> changes = speed_changes(timing, grid, 6);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].row, 2u);
    EXPECT_EQ(changes[0].speed, 4);
    EXPECT_EQ(changes[1].row, 4u);
    EXPECT_EQ(changes[1].speed, 13);
    EXPECT_EQ(changes[2].row, 5u);
    EXPECT_EQ(changes[2].speed, 6);
}

TEST(SongPlan, RowsPerBeatFromWhereTheNotesStart) {
    // The counts say how many of the taken notes start on each candidate grid; the first entry
    // belongs to 4 rows a beat and the second to 6. The smallest grid that holds at least 98 % of
    // the notes is chosen, so a song that fits them all gets 4. A track with no notes also gets 4.
    TrackInfo track;
    track.taken_notes = 100;
    track.on_grid = {100, 100, 100};
    EXPECT_EQ(choose_rows_per_beat(track), 4u);
    track.on_grid = {90, 98, 100};  // triplets
    EXPECT_EQ(choose_rows_per_beat(track), 6u);
    track.on_grid = {50, 60, 60};  // none reaches 98 %: the most, the smaller on a tie
    EXPECT_EQ(choose_rows_per_beat(track), 6u);
    track.taken_notes = 0;
    track.on_grid = {0, 0, 0};
    EXPECT_EQ(choose_rows_per_beat(track), 4u);
}

TEST(SongPlan, PatternRowsFromTheMainTimeSignature) {
    struct Case {
        std::uint32_t numerator, power;
        std::uint64_t rows_per_beat;
        std::size_t rows;
    };
    // A bar has numerator * rows_per_beat * 4 / 2^power rows, and a pattern is four bars if that
    // is long enough. For 7/8 at 6 rows a beat this is 7 * 24 / 8 = 21 rows, so 84. For 1/4 at 4
    // rows four bars make only 16 rows, so the bars are doubled to reach 32. Where no count fits,
    // the result is 64.
    const Case cases[] = {
        {4, 2, 4, 64}, {3, 4 - 2, 4, 48}, {2, 2, 4, 32}, {6, 3, 4, 48}, {7, 3, 6, 84},
        {1, 2, 4, 32},   // four bars are 16 rows: eight bars
        {3, 4, 4, 48},   // 3/16: sixteen bars
        {4, 2, 48, 64},  // four bars are 768 rows: too many
        {3, 6, 6, 64},   // 3/64: never a whole number of rows from 32 on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_pattern_rows(TimeSignature{c.numerator, c.power}, c.rows_per_beat), c.rows)
            << c.numerator << "/" << (1 << c.power) << " at " << c.rows_per_beat;
    }
    EXPECT_EQ(choose_pattern_rows(std::nullopt, 4), 64u);
}

// The signature that holds longest wins, and its separate stretches need not touch. Here 3/4 holds
// for 9504 + 10304 of the 20000 ticks, while 1/4 and 4/4 hold for 96 each. The end tick has to be
// passed in because the last signature has no later one to end it.
TEST(SongPlan, TheMainSignatureIgnoresAPickupBar) {
    const std::vector<TimingEvent> timing = {signature_at(0, 1, 2), signature_at(96, 3, 2), signature_at(9600, 4, 2),
                                             signature_at(9696, 3, 2)};
    const auto signature = main_signature(timing, 20000);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->numerator, 3u);
    // With no signature in the song the answer is empty rather than an assumed 4/4;
    // choose_pattern_rows takes that empty value and gives 64.
    EXPECT_FALSE(main_signature({tempo_at(0, 500000)}, 100));
}

// file_stem accepts both kinds of path separator and removes only the last extension, so "My
// Song.final" keeps its inner dot and a name that is nothing but a dot and letters stays whole.
// decimal rounds to the digits asked for and drops trailing zeros.
TEST(SongPlan, TextsFromTheFileArePrintableAndShort) {
    EXPECT_EQ(file_stem("songs/My Song.final.mid", kNameLength), "My Song.final");
    EXPECT_EQ(file_stem("C:\\music\\tune.MID", kNameLength), "tune");
    EXPECT_EQ(file_stem(".hidden", kNameLength), ".hidden");
    EXPECT_EQ(decimal(93.75), "93.75");
    EXPECT_EQ(decimal(120.0), "120");
    EXPECT_EQ(decimal(2.0 / 3.0, 3), "0.667");
}

// The module is empty when the conversion is refused; a song that was cut or that only earned a
// hint still has one. Console and error texts are kept apart so that a test can check that nothing
// went to the wrong stream.
struct Conversion {
    std::optional<std::string> module;
    std::string console;
    std::string errors;
};

// No file is opened under the input name: the bytes come in directly. The name still matters, as
// it appears in messages and supplies the title when the song has none.
Conversion convert_with(const std::string& bytes, const TrackerOptions& options = {}, const char* input = "in/song.mid") {
    std::ostringstream console;
    std::ostringstream errors;
    TrackerOutcome outcome = convert_tracker(bytes, options, input, console, errors);
    return {std::move(outcome.module), console.str(), errors.str()};
}

std::string tempo_meta(std::uint32_t delta, std::uint32_t tempo) {
    // A tempo is stored as three bytes, highest first: 500000 is 0x07A120 and becomes 07 A1 20.
    // The top byte is not masked, so the tempo must stay below 2^24.
    return smf::meta(delta, 0x51, smf::bytes({static_cast<int>(tempo >> 16), static_cast<int>((tempo >> 8) & 0xFF),
                                              static_cast<int>(tempo & 0xFF)}));
}

TEST(TrackerConversion, TakesEveryTrackAndSaysWhatItWrote) {
    const std::string conductor = smf::meta(0, 0x03, "Tune\x07") + tempo_meta(0, 400000) +
                                  smf::meta(0, 0x58, smf::bytes({3, 2, 24, 8})) + tempo_meta(96, 600000) +
                                  smf::end_of_track();
    const std::string bass = note_on(0, 36) + note_off(96, 36) + smf::end_of_track();
    // The first tempo gives exactly 5 frames a row, so no speed is written on rows 0 to 3. From
    // row 4 on, 7.5 frames are made by alternating 7 and 8, one change on each of rows 4 to 8,
    // hence Speed Changes=5. The control character in the title becomes a question mark.
    const std::string bytes = smf::file(1, {conductor, bass, smf::melody_track()}, kDivision);
    const Conversion result = convert_with(bytes);
    ASSERT_TRUE(result.module);
    EXPECT_EQ(result.console,
              "MIDI Type=1\r\nTrack Max=3\r\nTrack Use=all\r\nRows Per Beat=4\r\nQuantizer=24\r\n"
              "Speed=5 (150 BPM; the file's tempo is 150 BPM)\r\nRows=9\r\nPatterns=1 distinct, 1 in the play order\r\n"
              "Speed Changes=5\r\nNotes Written=3\r\nNotes Cut=0\r\nNotes Never Written=0\r\nNotes Doubled=0\r\n"
              "Chords=auto: 0 as arpeggios, 0 ornaments\r\nInstruments=piano\r\nDrum Hits=0 written, 0 dropped\r\n"
              "Volume Changes=0\r\n"
              "Bends=0\r\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_NE(result.module->find("\r\nTitle=Tune?\r\n"), std::string::npos);
    EXPECT_NE(result.module->find("\r\nSpeed=5\r\n"), std::string::npos);
    // 3/4 at 4 rows a beat: four bars are 48 rows; the tempo change at row 4 makes 7.5 frames a row, as 7 and 8.
    EXPECT_NE(result.module->find("....|..|D-4 1..C B.07|"), std::string::npos);
    EXPECT_NE(result.module->find("....|..|--- .... B.08|"), std::string::npos);
    // The melody over the bass, in voices 1 and 3.
    EXPECT_NE(result.module->find("....|..|C-4 1..C ....|--- .... ....|C-2 1..C ....\r\n"), std::string::npos);

    TrackerOptions busiest;
    // The conductor track has no notes and the bass has one, so the melody track with its two is
    // the busiest. It is reported by its index from 0.
    busiest.track_choice = TrackChoice::busiest;
    EXPECT_NE(convert_with(bytes, busiest).console.find("Track Use=2\r\n"), std::string::npos);
}

TEST(TrackerConversion, OptionsFixTheChoices) {
    TrackerOptions options;
    // Each value set here differs from what the song would lead to, so a choice that was ignored
    // would show. 96 ticks over 5 rows give the quantizer 19.2, and speed 7 plays 60 * 50 / (7 *
    // 5) = 85.71 BPM. A fixed speed also rules out speed changes, which is why no such effect may
    // appear.
    options.take_tracks({0});
    options.rows_per_beat = 5;
    options.speed = 7;
    options.title = "Mine";
    const std::string bytes = smf::file(0, {tempo_meta(0, 1000000) + smf::melody_track()}, kDivision);
    const Conversion result = convert_with(bytes, options);
    ASSERT_TRUE(result.module);
    EXPECT_NE(result.console.find("Quantizer=19.2\r\n"), std::string::npos);
    EXPECT_NE(result.console.find("Speed=7 (85.71 BPM; the file's tempo is 60 BPM)\r\n"), std::string::npos);
    EXPECT_NE(result.module->find("\r\nTitle=Mine\r\n"), std::string::npos);
    EXPECT_EQ(result.module->find(" B."), std::string::npos);
}

// The module with every set-speed effect's column left empty.
std::string without_speeds(std::string module) {
    // The match starts at the space, so the effect itself begins one further on and is four
    // characters long, as in "B.07". Each replacement has the same length and leaves no match at
    // that place, so searching again from the same position moves on.
    for (std::size_t at = module.find(" B."); at != std::string::npos; at = module.find(" B.", at)) {
        module.replace(at + 1, 4, "....");
    }
    return module;
}

TEST(TrackerConversion, ExactTempoAlternatesSpeedsWholeTempoKeepsOne) {
    // At 120 BPM a row lasts 25 / 4 = 6.25 frames. The exact rule reaches that on average by
    // mixing 6 and 7, three rows of 6 and one of 7 making a beat of 25 frames. The whole rule
    // stays at 6, which plays 125 BPM.
    const std::string bytes = smf::file(0, {tempo_meta(0, 500000) + smf::melody_track()}, kDivision);
    const Conversion exact = convert_with(bytes);
    ASSERT_TRUE(exact.module);
    EXPECT_NE(exact.console.find("Speed=6-7 (120 BPM, exact; the file's tempo is 120 BPM)\r\n"), std::string::npos)
        << exact.console;
    EXPECT_NE(exact.module->find("\r\nSpeed=6\r\n"), std::string::npos);
    EXPECT_NE(exact.module->find(" B.07|"), std::string::npos);
    EXPECT_EQ(exact.console.find("Speed Changes=0\r\n"), std::string::npos);

    TrackerOptions whole;
    whole.tempo = TempoRule::whole;
    const Conversion kept = convert_with(bytes, whole);
    ASSERT_TRUE(kept.module);
    EXPECT_NE(kept.console.find("Speed=6 (125 BPM; the file's tempo is 120 BPM)\r\n"), std::string::npos) << kept.console;
    EXPECT_NE(kept.console.find("Speed Changes=0\r\n"), std::string::npos);
    // The same rows, only their lengths differ.
    EXPECT_EQ(*kept.module, without_speeds(*exact.module));
}

TEST(TrackerConversion, TitleFromTheFileNameWhenTheSongHasNone) {
    const Conversion result = convert_with(smf::file(0, {smf::melody_track()}), {}, "songs/My Tune.mid");
    ASSERT_TRUE(result.module);
    EXPECT_NE(result.module->find("\r\nTitle=My Tune\r\n"), std::string::npos);
}

TEST(TrackerConversion, DrumsOnlyGetAHint) {
    const std::string drums = note_on(0, 36, 100, 9) + note_off(24, 36, 9) + smf::end_of_track();
    const Conversion result = convert_with(smf::file(0, {drums}));
    ASSERT_TRUE(result.module);
    EXPECT_NE(result.errors.find("--channels 10 takes the drums"), std::string::npos) << result.errors;
    TrackerOptions options;
    // The channels are a bit mask counted from 0, so the drum channel, the tenth, is bit 9.
    // Without it the drum note still gives a module, but the user gets a hint about how to take it
    // as an ordinary note.
    options.channels = 1u << kDrumChannel;
    EXPECT_NE(convert_with(smf::file(0, {drums}), options).console.find("Notes Written=1\r\n"), std::string::npos);
}

TEST(TrackerConversion, AnEmptyTrackChosenByNumberNamesTheBusiestOne) {
    TrackerOptions options;
    options.take_tracks({0});
    // Choosing a track without notes is not an error: a module is still produced, and the message
    // points to the track with the most notes. The later take_tracks({1}) replaces the choice
    // instead of adding to it, and with notes to convert nothing is reported.
    const Conversion result = convert_with(smf::file(1, {smf::end_of_track(), smf::melody_track()}), options);
    ASSERT_TRUE(result.module);
    EXPECT_EQ(result.errors, "quellaro: track 0 holds none of the taken notes; track 1 holds the most (2): try "
                             "--track 1, or --auto, or --list in/song.mid to see them all\n");
    options.take_tracks({1});
    EXPECT_EQ(convert_with(smf::file(1, {smf::end_of_track(), smf::melody_track()}), options).errors, "");
}

TEST(TrackerConversion, ADivisionOfNoTicksIsRefused) {
    // A division of 0 leaves no length for a row, so the conversion stops before any module
    // exists; the message has to give the value found in the file.
    const Conversion result = convert_with(smf::file(0, {smf::melody_track()}, 0));
    EXPECT_FALSE(result.module);
    EXPECT_NE(result.errors.find("quellaro: the file's division (0) gives no ticks per quarter note"), std::string::npos);
}

TEST(TrackerConversion, ASongTooLongIsCutWithAWarning) {
    std::string notes;
    // Each note ends where the next begins, so a row holds one new note and no release. The keys
    // repeat after 50 notes, which gives 50 distinct one-row patterns and lets the play order fill
    // first. With the last release the song has 401 rows: 255 are kept and 146 left out, about 9
    // bars of 16 rows.
    for (int i = 0; i < 400; ++i) notes += note_on(0, 40 + i % 50) + note_off(24, 40 + i % 50);
    TrackerOptions options;
    options.pattern_rows = 1;
    options.tempo = TempoRule::whole;  // one speed: rows of one note make one pattern
    const Conversion result = convert_with(smf::file(0, {notes + smf::end_of_track()}), options);
    ASSERT_TRUE(result.module);
    EXPECT_NE(result.console.find("Patterns=50 distinct, 255 in the play order\r\n"), std::string::npos)
        << result.console;
    EXPECT_NE(result.errors.find("quellaro: the song needs more than 85 patterns or 255 play-order entries: cut after "
                                 "255 rows; 146 rows (about 9 bars) were left out"),
              std::string::npos)
        << result.errors;
}

// Two rows a pattern, each a release and a new note: 85 distinct patterns,
// then a last one of one row, the last release, with no number left for it.
TEST(TrackerConversion, ASongCutInItsLastShortPatternIsCutWithAWarning) {
    std::string notes;
    // The delta before each note-on leaves a gap, so notes start on odd rows and their releases
    // fall on the even rows after them. The first pattern is an empty row and a note, the next
    // ones a release and a note. The last release is alone on row 170, after 85 full patterns.
    for (int i = 0; i < static_cast<int>(kMaxDistinctPatterns); ++i) notes += note_on(24, 30 + i) + note_off(24, 30 + i);
    TrackerOptions options;
    options.pattern_rows = 2;
    const Conversion result = convert_with(smf::file(0, {notes + smf::end_of_track()}), options);
    ASSERT_TRUE(result.module);
    EXPECT_NE(result.console.find("Rows=170\r\nPatterns=85 distinct, 85 in the play order\r\n"), std::string::npos)
        << result.console;
    EXPECT_NE(result.errors.find("quellaro: the song needs more than 85 patterns or 255 play-order entries: cut after "
                                 "170 rows; 1 rows (about 0 bars) were left out"),
              std::string::npos)
        << result.errors;
}

TEST(SongListing, SaysWhatEachTrackHolds) {
    // The literal is split because a hex escape takes in every hex digit that follows, and the d
    // of "ductor" is one. The length of 11 is given outright: 3 letters, 2 unprintable bytes and 6
    // letters. Each of the two bytes is listed as one question mark.
    const std::string conductor = smf::meta(0, 0x03, std::string("Con\x01\xFF" "ductor", 11)) +
                                  tempo_meta(0, 500000) + smf::meta(0, 0x58, smf::bytes({6, 3, 24, 8})) +
                                  tempo_meta(384, 250000) + smf::end_of_track();
    const std::string piano = smf::meta(0, 0x03, "Piano") + note_on(0, 60) + note_on(0, 64) + note_off(96, 60) +
                              note_off(0, 64) + note_on(0, 21, 100, 1) + note_off(1056, 21, 1) + smf::end_of_track();
    const std::string drums = note_on(0, 36, 100, 9) + note_off(24, 36, 9) + smf::end_of_track();
    std::ostringstream console, errors;
    ASSERT_TRUE(list_song(smf::file(1, {conductor, piano, drums}), "my song.mid", console, errors));
    // The song ends at tick 1152. A bar of 6/8 is three quarters, 288 ticks, so that makes 4 bars.
    // The first 384 ticks are 4 beats of half a second and the other 768 are 8 beats of a quarter
    // second: 2 + 2 = 4 seconds. The file name is quoted in the suggested command because it
    // contains a space.
    EXPECT_EQ(console.str(),
              "Format=1\r\nTracks=3\r\nDivision=96 ticks per quarter note\r\nTempo=120 BPM, 1 change\r\n"
              "Time Signature=6/8\r\nLength=4 bars, 0:04\r\n"
              "Track 0: \"Con??ductor\", no notes\r\n"
              "Track 1: \"Piano\", channels 1-2, 3 notes, A-1 to E-4, 2 at once, Acoustic Grand Piano\r\n"
              "Track 2: \"\", channels 10 (drums), 1 note, C-2 to C-2, 1 at once\r\n"
              "Auto=quellaro --auto \"my song.mid\" \"my song.txt\" (all tracks)\r\n");
    EXPECT_EQ(errors.str(), "");
}

TEST(SongListing, NamesTheTracksHighestAndLowestOnAverage) {
    // The average decides, not the extremes: (72 + 48) / 2 = 60 is above the pad's 55, even though
    // this track also holds a note below the pad.
    const std::string tune = smf::meta(0, 0x03, "Tune") + note_on(0, 72) + note_off(96, 72) + note_on(0, 48) +
                             note_off(96, 48) + smf::end_of_track();  // C-4 on average
    const std::string bass = note_on(0, 40) + note_off(96, 40) + smf::end_of_track();
    const std::string pad = note_on(0, 55) + note_off(96, 55) + smf::end_of_track();
    std::ostringstream console, errors;
    ASSERT_TRUE(list_song(smf::file(1, {tune, bass, pad}), "a.mid", console, errors));
    EXPECT_NE(console.str().find("\r\nHighest=track 0 (\"Tune\"), notes at C-4 on average: --melody 0 keeps it in "
                                 "voice 1\r\nLowest=track 1 (\"\"), notes at E-2 on average: --bass 1 keeps it in "
                                 "voice 3\r\nAuto=quellaro --auto a.mid a.txt (all tracks)\r\n"),
              std::string::npos)
        << console.str();
    std::ostringstream separate;
    // In a file of format 2 the tracks are separate songs and are not played together, so the
    // suggestion names a single track: the tune, which has two notes against one in each of the
    // others.
    ASSERT_TRUE(list_song(smf::file(2, {pad, tune, bass}), "a.mid", separate, errors));
    EXPECT_NE(separate.str().find("\r\nAuto=quellaro --auto a.mid a.txt (track 1)\r\n"), std::string::npos)
        << separate.str();
}

TEST(SongListing, SmpteDivision) {
    // An SMPTE division fixes the length of a tick in time: 25 frames of 40 ticks are 1000 ticks a
    // second. The listing then counts a beat at 120 BPM, which is 500 ticks, as the grid does.
    std::ostringstream console, errors;
    ASSERT_TRUE(list_song(smf::file(0, {smf::melody_track()}, 0xE728), "a.mid", console, errors));
    EXPECT_NE(console.str().find("Division=SMPTE 25 frames per second, 40 ticks per frame\r\n"), std::string::npos);
    EXPECT_NE(console.str().find("Tempo=120 BPM (SMPTE time"), std::string::npos);
}

TEST(SongListing, FilesThatCannotBeReadSayWhy) {
    std::ostringstream console, errors;
    EXPECT_FALSE(list_song("not a midi file", "a.mid", console, errors));
    EXPECT_EQ(console.str(), "File not read or not MIDI. Exit now...\r\n");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with this text while leaving the reason after it open.
    EXPECT_EQ(errors.str().rfind("quellaro: cannot convert 'a.mid': ", 0), 0u) << errors.str();
    // The file header takes 14 bytes and the track header 8, so 30 bytes keep both and break off
    // inside the track's events. That reaches the message for damaged files, while text with no
    // header at all gets the one for files that are not MIDI.
    const Conversion cut = convert_with(smf::file(0, {smf::melody_track()}).substr(0, 30));
    EXPECT_FALSE(cut.module);
    EXPECT_EQ(cut.console, "File damaged or truncated. Exit now...\r\n");
    EXPECT_NE(cut.errors.find("damaged or truncated"), std::string::npos) << cut.errors;
}

}  // namespace
}  // namespace quellaro
