// How the module arranges and plays a song: chords as arpeggios in voice 2,
// drums as noise, and the song's expression (volume controllers, pitch
// bends, the sustain pedal); the module's rows, ornaments and samples for
// small songs of a melody, a bass, a chord track and a drum track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/tracker_conversion.hpp"
#include "module/tracker_module.hpp"
#include "rows/chords.hpp"
#include "smf_builder.hpp"

namespace quellaro {
namespace {

using smf::note_off;
using smf::note_on;

constexpr std::uint16_t kDivision = 96;  // 24 ticks a row at 4 rows per beat
constexpr std::uint32_t kRow = 24;
constexpr int kDrums = 9;  // channel 10

struct Converted {
    std::string module;
    std::string console;
};

// At 125 BPM every grid of 4, 6 or 8 rows a beat has a whole speed, so that
// the rows show the arrangement alone, with no speeds that alternate.
constexpr int kWholeSpeedTempo[] = {0x07, 0x53, 0x00};  // 480000 microseconds a beat

Converted convert(std::vector<std::string> tracks, const TrackerOptions& options = {}) {
    std::ostringstream console;
    std::ostringstream errors;
    if (!tracks.empty()) {
        tracks[0] = smf::meta(0, 0x51, smf::bytes({kWholeSpeedTempo[0], kWholeSpeedTempo[1], kWholeSpeedTempo[2]})) + tracks[0];
    }
    TrackerOutcome outcome = convert_tracker(smf::file(1, tracks, kDivision), options, "song.mid", console, errors);
    EXPECT_TRUE(outcome.module) << errors.str();
    return {outcome.module.value_or(""), console.str()};
}

// Every chord as one arpeggio, as --chords arpeggio plays it.
TrackerOptions every_chord_arpeggiated() {
    TrackerOptions options;
    options.chords = ChordRule::arpeggio;
    return options;
}

// The rows of the first pattern, without their line ends.
std::vector<std::string> rows_of(const std::string& module) {
    std::vector<std::string> rows;
    std::istringstream lines(module.substr(module.find("[Pattern0]\r\n") + 12));
    for (std::string line; std::getline(lines, line) && line.size() > 1;) rows.push_back(line.substr(0, line.size() - 1));
    return rows;
}

// Notes held for `rows` rows, then released, one after another: {keys, rows}.
std::string chords(const std::vector<std::pair<std::vector<int>, std::uint32_t>>& steps, int channel = 0) {
    std::string events;
    std::uint32_t rest = 0;
    for (const auto& [keys, rows] : steps) {
        for (int key : keys) {
            events += note_on(rest, key, 100, channel);
            rest = 0;
        }
        rest = rows * kRow;
        for (int key : keys) {
            events += note_off(rest, key, channel);
            rest = 0;
        }
    }
    return events + smf::end_of_track();
}

std::string held(int key, std::uint32_t rows) { return chords({{{key}, rows}}); }

std::string hits(const std::vector<std::pair<std::uint32_t, int>>& row_and_key) {
    std::string events;
    std::uint32_t at = 0;
    for (const auto& [row, key] : row_and_key) {
        events += note_on(row * kRow - at, key, 127, kDrums) + note_off(0, key, kDrums);
        at = row * kRow;
    }
    return events + smf::end_of_track();
}

TEST(Arpeggios, ChordsBetweenMelodyAndBassPlayAsOrnamentsOfTheirShapes) {
    const std::string chord_track = chords({{{60, 64, 67}, 2},      // C major: ornament 1, the most played
                                            {{57, 60, 64}, 2},      // A minor: ornament 2
                                            {{67}, 2},              // one note: the ornament goes off
                                            {{65, 69, 72}, 2},      // F major: the shape of C major
                                            {{60, 67, 76}, 2}});    // C major voiced apart: the same shape
    const Converted converted = convert({held(84, 10), chord_track, held(36, 10)});
    EXPECT_EQ(rows_of(converted.module), (std::vector<std::string>{
        "....|..|C-6 1..C ....|C-4 1.1C ....|C-2 1..C ....",
        "....|..|--- .... ....|--- .... ....|--- .... ....",
        "....|..|--- .... ....|A-3 1.2C ....|--- .... ....",
        "....|..|--- .... ....|--- .... ....|--- .... ....",
        "....|..|--- .... ....|G-4 1F0C ....|--- .... ....",
        "....|..|--- .... ....|--- .... ....|--- .... ....",
        "....|..|--- .... ....|F-4 1.1C ....|--- .... ....",
        "....|..|--- .... ....|--- .... ....|--- .... ....",
        "....|..|--- .... ....|C-4 1.1C ....|--- .... ....",
        "....|..|--- .... ....|--- .... ....|--- .... ....",
        "....|..|R-- .... ....|R-- .... ....|R-- .... ....",
    }));
    // Three frames a step, slow enough to sound as a chord, struck once; then the lowest note rings on.
    EXPECT_NE(converted.module.find("\r\n[Ornament1]\r\n0,0,0,4,4,4,7,7,7,L0\r\n\r\n[Ornament2]\r\n0,0,0,3,3,3,7,7,7,L0\r\n\r\n[Sample1]"),
              std::string::npos) << converted.module;
    EXPECT_NE(converted.console.find("\r\nChords=auto: 4 as arpeggios, 2 ornaments\r\n"), std::string::npos) << converted.console;
}

TEST(Arpeggios, ANoteStartingOrEndingInTheChordWritesItAgain) {
    // E and G join C on later rows; then C ends.
    const std::string inner = note_on(0, 60) + note_on(kRow, 64) + note_on(kRow, 67) + note_off(kRow, 60) +
                              note_off(kRow, 64) + note_off(0, 67) + smf::end_of_track();
    const Converted converted = convert({held(84, 5), inner, held(36, 5)}, every_chord_arpeggiated());
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 5u);
    // Each shape is played once: the smaller ones get the first ornaments.
    EXPECT_EQ(rows[0].substr(22, 13), "C-4 1..C ....");  // one note: no ornament yet
    EXPECT_EQ(rows[1].substr(22, 13), "C-4 1.2C ....");  // C and E: a major third
    EXPECT_EQ(rows[2].substr(22, 13), "C-4 1.3C ....");  // C, E and G
    EXPECT_EQ(rows[3].substr(22, 13), "E-4 1.1. ....");  // E and G: a minor third
    EXPECT_EQ(rows[4].substr(22, 13), "R-- .... ....");
}

TEST(Arpeggios, NotesEndingOnTheRowTheyJoinLeaveTheChordOnTheNext) {
    // A held; C and E strike and end within row 2: row 2 plays the three, row 3 A alone.
    const std::string inner = note_on(0, 69) + note_on(2 * kRow, 60) + note_on(0, 64) + note_off(kRow / 2, 60) +
                              note_off(0, 64) + note_off(kRow / 2 + 2 * kRow, 69) + smf::end_of_track();
    const Converted converted = convert({held(84, 6), inner, held(36, 6)});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[2].substr(22, 13), "C-4 1.1C ....");  // C, E and A
    EXPECT_EQ(rows[3].substr(22, 13), "A-4 1F0. ....");  // A alone: the ornament off
    EXPECT_EQ(rows[4].substr(22, 13), "--- .... ....");
}

TEST(Arpeggios, AKeyStillHeldByAnotherNoteLeavesTheChordAsItIs) {
    // C and E held; another track doubles E on rows 1 and 2: its end leaves E sounding.
    const std::string doubling = note_on(kRow, 64) + note_off(2 * kRow, 64) + smf::end_of_track();
    const Converted converted = convert({held(84, 6), chords({{{60, 64}, 6}}), doubling, held(36, 6)}, every_chord_arpeggiated());
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[1].substr(22, 13), "C-4 1.1C ....");  // E struck again
    EXPECT_EQ(rows[3].substr(22, 13), "--- .... ....");  // nothing changes
    EXPECT_EQ(rows[6].substr(22, 13), "R-- .... ....");
}

TEST(Arpeggios, ANoteTheOrnamentNeverPlayedLeavesWithoutANewCell) {
    // C, E and G held with C an octave up, which ends on row 2: the ornament plays C
    // once for both, so the chord sounds as it did and is not struck again.
    const std::string inner = note_on(0, 60) + note_on(0, 64) + note_on(0, 67) + note_on(0, 72) + note_off(2 * kRow, 72) +
                              note_off(2 * kRow, 60) + note_off(0, 64) + note_off(0, 67) + smf::end_of_track();
    const Converted converted = convert({held(84, 6), inner, held(36, 6)});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[0].substr(22, 13), "C-4 1.1C ....");
    EXPECT_EQ(rows[2].substr(22, 13), "--- .... ....");
    EXPECT_EQ(rows[4].substr(22, 13), "R-- .... ....");
    EXPECT_NE(converted.console.find("\r\nChords=auto: 1 as arpeggios, 1 ornaments\r\n"), std::string::npos) << converted.console;
}

TEST(Arpeggios, AnInnerNoteJoinsTheChordNotAnEndedBassNoteOfItsKey) {
    // On row 1 the bass A ends and A is struck again above a low F#: the second A
    // sounds on in the chord with C, rather than with the bass where F# would replace it.
    const std::string inner = note_on(kRow, 57) + note_on(0, 60) + note_off(4, 57) + note_on(4, 57) +
                              note_off(3 * kRow - 8, 57) + note_off(0, 60) + smf::end_of_track();
    const std::string low = note_on(kRow + 8, 42, 100, 1) + note_off(4, 42, 1) + note_on(4, 42, 100, 1) +
                            note_off(4, 42, 1) + smf::end_of_track();
    const Converted converted = convert({held(84, 6), inner, low});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[1].substr(22, 27), "F#2 1.2C ....|A-3 1..C ....");
    EXPECT_EQ(rows[2].substr(22, 27), "A-3 1.1. ....|R-- .... ....");  // A and C once F# has left
    EXPECT_EQ(rows[4].substr(22, 3), "R--");
}

TEST(Arpeggios, ALowNoteWhoseKeyTheBassAndTheChordSoundJoinsTheBass) {
    // A-3 sounds in the chord and, from row 1, in the bass; a short A-3 struck later on
    // row 1 is carried there too, so the bass sounds on until the long one ends on row 5.
    const std::string inner = note_on(0, 57) + note_on(0, 60) + note_off(6 * kRow, 57) + note_off(0, 60) + smf::end_of_track();
    const std::string low = note_on(0, 50) + note_off(kRow, 50) + smf::end_of_track();
    const std::string long_a = note_on(kRow, 57) + note_off(4 * kRow, 57) + smf::end_of_track();
    const std::string short_a = note_on(kRow + 4, 57) + note_off(8, 57) + smf::end_of_track();
    const Converted converted = convert({held(84, 6), inner, low, long_a, short_a});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[1].substr(36, 13), "A-3 1..C ....");
    EXPECT_EQ(rows[2].substr(36, 13), "--- .... ....");
    EXPECT_EQ(rows[5].substr(36, 13), "R-- .... ....");
}

TEST(Arpeggios, FramesPerStepRepeatEachValue) {
    TrackerOptions options = every_chord_arpeggiated();
    options.arpeggio_frames = 2;
    const Converted converted = convert({held(84, 2), chords({{{60, 64, 67}, 2}}), held(36, 2)}, options);
    EXPECT_NE(converted.module.find("[Ornament1]\r\nL0,0,4,4,7,7\r\n"), std::string::npos);
}

// Inner notes, each held from one row to another: {key, first row, row it ends on}.
struct Span {
    int key;
    std::uint32_t from;
    std::uint32_t to;
};

std::string spans(const std::vector<Span>& notes) {
    std::vector<std::pair<std::uint32_t, int>> events;  // tick, key: + for a start, - for an end
    for (const Span& note : notes) {
        events.push_back({note.from * kRow, note.key});
        events.push_back({note.to * kRow, -note.key});
    }
    // Ends before starts at one tick, as a key lifts before the next strikes.
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    std::string track;
    std::uint32_t at = 0;
    for (const auto& [tick, key] : events) {
        track += key > 0 ? note_on(tick - at, key) : note_off(tick - at, -key);
        at = tick;
    }
    return track + smf::end_of_track();
}

TEST(ChordsAsStruck, ABlockChordIsAnArpeggioAndANoteStruckAloneOverHeldOnesPlaysAlone) {
    struct Case {
        const char* what;
        std::vector<Span> inner;
        std::vector<std::string> voice2;  // the chord voice's cells, row by row from row 0
    };
    const Case cases[] = {
        {"a broken chord: each note as it is struck",
         {{60, 0, 6}, {64, 1, 6}, {67, 2, 6}},
         {"C-4 1..C ....", "E-4 1..C ....", "G-4 1..C ....", "--- .... ....", "--- .... ....", "--- .... ....",
          "R-- .... ...."}},
        {"a block chord: one arpeggio",
         {{60, 0, 3}, {64, 0, 3}, {67, 0, 3}},
         {"C-4 1.1C ....", "--- .... ....", "--- .... ....", "R-- .... ...."}},
        {"a note struck over a held block chord: alone, the ornament off",
         {{60, 0, 4}, {64, 0, 4}, {67, 0, 4}, {69, 2, 4}},
         {"C-4 1.1C ....", "--- .... ....", "A-4 1F0C ....", "--- .... ....", "R-- .... ...."}},
        {"a held note that ends under the note struck alone: nothing new",
         {{60, 0, 2}, {64, 1, 4}},
         {"C-4 1..C ....", "E-4 1..C ....", "--- .... ....", "--- .... ....", "R-- .... ...."}},
        {"the note struck alone ends: the notes still held play as their chord",
         {{60, 0, 5}, {67, 0, 5}, {64, 1, 3}},
         {"C-4 1.1C ....", "E-4 1F0C ....", "--- .... ....", "C-4 1.1. ....", "--- .... ....", "R-- .... ...."}},
    };
    for (const Case& c : cases) {
        const Converted converted = convert({held(84, 8), spans(c.inner), held(36, 8)});
        const std::vector<std::string> rows = rows_of(converted.module);
        ASSERT_GE(rows.size(), c.voice2.size()) << c.what;
        for (std::size_t r = 0; r < c.voice2.size(); ++r) EXPECT_EQ(rows[r].substr(22, 13), c.voice2[r]) << c.what << ", row " << r;
    }
}

TEST(ChordsAsStruck, AnInnerNoteStruckAloneWhileTheTuneRestsIsHeldInTheMelodysVoice) {
    // C and G held in the chord from row 0; the tune ends on row 2, and E, struck alone on
    // row 3 between them, rings in voice 1 while the chord plays on in voice 2.
    const std::vector<Span> inner = {{60, 0, 6}, {67, 0, 6}, {64, 3, 6}};
    const Converted converted = convert({held(84, 2), spans(inner), held(36, 6)});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0].substr(8, 27), "C-6 1..C ....|C-4 1.1C ....");
    EXPECT_EQ(rows[2].substr(8, 27), "R-- .... ....|--- .... ....");
    EXPECT_EQ(rows[3].substr(8, 27), "E-4 1..C ....|--- .... ....");
    EXPECT_EQ(rows[6].substr(8, 27), "R-- .... ....|R-- .... ....");
}

TEST(ChordsAsStruck, ArpeggioStillPlaysEveryChordAsOne) {
    const std::vector<Span> broken = {{60, 0, 4}, {64, 1, 4}, {67, 2, 4}};
    const Converted converted = convert({held(84, 6), spans(broken), held(36, 6)}, every_chord_arpeggiated());
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[1].substr(22, 13), "C-4 1.1C ....");  // C and E
    EXPECT_EQ(rows[2].substr(22, 13), "C-4 1.2C ....");  // C, E and G
    EXPECT_NE(converted.console.find("\r\nChords=2 as arpeggios, 2 ornaments\r\n"), std::string::npos) << converted.console;
}

TEST(Arpeggios, DroppingChordsKeepsOneInnerNote) {
    TrackerOptions options;
    options.chords = ChordRule::drop;
    const Converted converted = convert({held(84, 2), chords({{{60, 64, 67}, 2}}), held(36, 2)}, options);
    EXPECT_EQ(rows_of(converted.module)[0], "....|..|C-6 1..C ....|C-4 1..C ....|C-2 1..C ....");
    EXPECT_NE(converted.module.find("[Ornament1]\r\nL0\r\n"), std::string::npos);
    EXPECT_NE(converted.console.find("Notes Never Written=2\r\n"), std::string::npos) << converted.console;
    EXPECT_EQ(converted.console.find("Chords="), std::string::npos);
}

ShapeCounts counts_of(const std::vector<std::pair<ChordShape, std::uint64_t>>& played) {
    ShapeCounts counts{};
    for (const auto& [shape, times] : played) counts[shape] = times;
    return counts;
}

constexpr ChordShape shape_of(std::initializer_list<int> steps) {
    ChordShape shape = 0;
    for (int step : steps) shape = static_cast<ChordShape>(shape | (1u << step));
    return shape;
}

TEST(ChordTable, TheMostPlayedShapesGetOrnamentsAndOthersTheLargestThatFits) {
    std::vector<std::pair<ChordShape, std::uint64_t>> played;
    for (int step = 1; step < 12; ++step) played.push_back({shape_of({0, step}), 10});  // every interval
    const ChordShape major = shape_of({0, 4, 7});
    const ChordShape minor = shape_of({0, 3, 7});
    played.push_back({major, 50});
    played.push_back({minor, 40});
    played.push_back({shape_of({0, 3, 6}), 20});
    played.push_back({shape_of({0, 4, 8}), 20});
    played.push_back({shape_of({0, 4, 7, 10}), 1});  // the sixteenth: too few plays for an ornament
    const ChordTable table(counts_of(played));
    ASSERT_EQ(table.shapes().size(), kMaxOrnaments);
    EXPECT_EQ(table.ornament_of(major), 1);
    EXPECT_EQ(table.ornament_of(minor), 2);
    EXPECT_EQ(table.ornament_of(shape_of({0, 4, 7, 10})), 1);  // the major triad inside it
    EXPECT_EQ(table.ornament_of(shape_of({0, 3, 7, 10})), 2);  // the minor triad inside it
    EXPECT_NE(table.ornament_of(shape_of({0, 5})), 0);

    const ChordTable few(counts_of({{major, 3}}));
    EXPECT_EQ(few.ornament_of(shape_of({0, 4, 7, 11})), 1);
    EXPECT_EQ(few.ornament_of(shape_of({0, 5, 9})), 0);  // nothing fits: the lowest note alone
    EXPECT_EQ(ChordTable().ornament_of(major), 0);
    EXPECT_EQ(arpeggio_of(major, 1), (std::vector<int>{0, 4, 7}));
}

TEST(Drums, HitsPlayAloneInASilentVoiceAndOnlyKicksAndTomsOverTheChord) {
    // A kick alone on row 0 and over the held chord on row 3, a tom over it on row 4; a snare
    // on the chord's first row 2 and a closed hi-hat on row 5 are left out, their noise over
    // the chord; a kick and a closed hi-hat together on row 6: the kick is kept.
    const std::string chord_track = note_on(2 * kRow, 60) + note_on(0, 64) + note_on(0, 67) + note_off(6 * kRow, 60) +
                                    note_off(0, 64) + note_off(0, 67) + smf::end_of_track();
    const Converted converted = convert(
        {held(84, 8), chord_track, held(36, 8), hits({{0, 36}, {2, 38}, {3, 36}, {4, 45}, {5, 42}, {6, 42}, {6, 36}})});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0], "....|1F|C-6 1..C ....|C-3 2..F ....|C-2 1..C ....");  // the kick alone
    EXPECT_EQ(rows[2], "....|..|--- .... ....|C-4 1.1C ....|--- .... ....");  // no snare over the chord's start
    EXPECT_EQ(rows[3], "....|1F|--- .... ....|C-4 3... ....|--- .... ....");  // the kick over the held chord
    EXPECT_EQ(rows[4], "....|0C|--- .... ....|C-4 7... ....|--- .... ....");  // the tom over it
    EXPECT_EQ(rows[5], "....|..|--- .... ....|--- .... ....|--- .... ....");  // no hi-hat over it
    EXPECT_EQ(rows[6], "....|1F|--- .... ....|C-4 3... ....|--- .... ....");
    EXPECT_NE(converted.module.find("\r\n[Sample2]\r\nTNe +000_ +00_ F_\r\n"), std::string::npos);
    // Over a note the hit goes on as the note's tone, at the level the instruments hold.
    EXPECT_NE(converted.module.find("\r\n[Sample3]\r\nTNe +000_ +00_ F_\r\nTne +080_ +00_ D_\r\nTne +100_ +00_ B_\r\nTnE +000_ +00_ F_ L\r\n"),
              std::string::npos);
    EXPECT_EQ(converted.module.find("\r\n[Sample5]\r\n"), std::string::npos);  // no snare over a note
    EXPECT_EQ(converted.module.find("\r\n[Sample4]\r\n"), std::string::npos);  // nor alone
    EXPECT_NE(converted.console.find("\r\nDrum Hits=4 written, 3 dropped\r\n"), std::string::npos) << converted.console;
}

TEST(Drums, InTheMelodyVoiceOnlyOverItsNotesAndNeverInPlaceOfThem) {
    TrackerOptions options;
    options.drums = DrumPolicy{true, 0};
    const std::string melody = chords({{{84}, 2}, {{86}, 2}});
    const Converted converted = convert({melody, hits({{1, 36}, {2, 36}, {3, 38}, {5, 38}})}, options);
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[1], "....|1F|C-6 3... ....|--- .... ....|--- .... ....");  // a kick over the held note
    EXPECT_EQ(rows[2], "....|1F|D-6 3..C ....|--- .... ....|--- .... ....");  // over the note struck here
    EXPECT_EQ(rows[3], "....|..|--- .... ....|--- .... ....|--- .... ....");  // a snare over it is left out
    EXPECT_EQ(rows[4], "....|..|R-- .... ....|--- .... ....|--- .... ....");
    EXPECT_EQ(rows[5], "....|08|C-4 4..F ....|--- .... ....|--- .... ....");  // alone where it is silent
}

TEST(Drums, OffOrTakenAsNotesTheyAreNoHits) {
    TrackerOptions off;
    off.drums.on = false;
    const Converted quiet = convert({held(84, 2), hits({{0, 36}})}, off);
    EXPECT_EQ(rows_of(quiet.module)[0], "....|..|C-6 1..C ....|--- .... ....|--- .... ....");
    EXPECT_EQ(quiet.console.find("Drum Hits="), std::string::npos);

    TrackerOptions as_notes;
    as_notes.channels = kAllChannels;
    const Converted notes = convert({held(84, 2), hits({{0, 36}})}, as_notes);
    // Channel 10's notes taken as notes play the percussive family's sample, the first after the drums'.
    EXPECT_EQ(rows_of(notes.module)[0], "....|..|C-6 1..C ....|--- .... ....|C-2 E..F ....");
}

std::string controller(std::uint32_t delta, int number, int value, int channel = 0) {
    return smf::varlen(delta) + smf::bytes({0xB0 | channel, number, value});
}

std::string bend(std::uint32_t delta, int value, int channel = 0) {
    return smf::varlen(delta) + smf::bytes({0xE0 | channel, value & 0x7F, value >> 7});
}

// The volume digit and effect of each row's cell in voice v.
std::vector<std::string> columns(const std::string& module, std::size_t v, std::size_t from, std::size_t length) {
    std::vector<std::string> out;
    for (const std::string& row : rows_of(module)) out.push_back(row.substr(8 + 14 * v + from, length));
    return out;
}
std::vector<std::string> volumes(const std::string& module, std::size_t v) { return columns(module, v, 0, 8); }
std::vector<std::string> effects(const std::string& module, std::size_t v) { return columns(module, v, 9, 4); }

TEST(Expression, ChannelVolumeAndExpressionChangeAHeldNotesVolumeWithoutStrikingIt) {
    // A fade with controller 7 over a held note, the last of two changes in one row counting.
    const std::string fade = note_on(0, 72) + controller(kRow, 7, 96) + controller(kRow, 7, 90) + controller(0, 7, 64) +
                             controller(kRow, 7, 32) + note_off(kRow, 72) + smf::end_of_track();
    const Converted faded = convert({fade});
    EXPECT_EQ(volumes(faded.module, 0), (std::vector<std::string>{"C-5 1..C", "--- ...9", "--- ...6", "--- ...3", "R-- ...."}));
    EXPECT_NE(faded.console.find("\r\nVolume Changes=3\r\n"), std::string::npos) << faded.console;

    // Expression beside the volume: 100 * 64 * 64 * 15 / 127^3 is just under 3.
    const std::string both = controller(0, 7, 64) + note_on(0, 72) + controller(2 * kRow, 11, 64) + note_off(kRow, 72) +
                             smf::end_of_track();
    EXPECT_EQ(volumes(convert({both}).module, 0), (std::vector<std::string>{"C-5 1..6", "--- ....", "--- ...3", "R-- ...."}));

    TrackerOptions no_volume;
    no_volume.volumes = false;
    const Converted quiet = convert({fade}, no_volume);
    EXPECT_EQ(volumes(quiet.module, 0), (std::vector<std::string>{"C-5 1...", "--- ....", "--- ....", "--- ....", "R-- ...."}));
    EXPECT_EQ(quiet.console.find("Volume Changes="), std::string::npos);
}

TEST(Expression, ANoteMovedIntoTheChordKeepsTheLoudnessOfItsCell) {
    // A soft G of a quieter channel sounds with the bass's G; on row 1 the bass strikes G
    // again, then F# takes its voice: the G moves to the chord as loud as the bass wrote it.
    const std::string bass = note_on(0, 55) + note_off(4, 55) + note_on(kRow - 4, 55) + note_off(4, 55) + note_on(0, 54) +
                             note_off(2 * kRow, 54) + smf::end_of_track();
    const std::string soft = controller(0, 7, 64, 1) + note_on(2, 55, 50, 1) + note_off(3 * kRow, 55, 1) + smf::end_of_track();
    const Converted converted = convert({held(84, 4), bass, soft});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].substr(22, 27), "G-3 1..C ....|F#3 1..C ....");
}

TEST(Expression, APitchBendSlidesTheToneThereAndBack) {
    // C-4 (period 418) bent up two semitones on row 1 (to about 372: 6 frames of 8) and back on row 3.
    const std::string lead = note_on(0, 60) + bend(kRow, 16383) + bend(2 * kRow, 8192) + note_off(2 * kRow, 60) +
                             smf::end_of_track();
    const Converted bent = convert({lead});
    EXPECT_EQ(effects(bent.module, 0), (std::vector<std::string>{"....", "2108", "1100", "1108", "1100", "...."}));
    EXPECT_NE(bent.console.find("\r\nBends=2\r\n"), std::string::npos) << bent.console;

    TrackerOptions straight;
    straight.bends = false;
    EXPECT_EQ(effects(convert({lead}, straight).module, 0),
              (std::vector<std::string>{"....", "....", "....", "....", "....", "...."}));
}

TEST(Expression, RegisteredParameterZeroSetsTheBendRange) {
    // A range of 12 semitones: half way up is six, from 418 to about 296 (6 frames of 20).
    const std::string lead = controller(0, 101, 0) + controller(0, 100, 0) + controller(0, 6, 12) + note_on(0, 60) +
                             bend(kRow, 12288) + note_off(2 * kRow, 60) + smf::end_of_track();
    EXPECT_EQ(effects(convert({lead}).module, 0), (std::vector<std::string>{"....", "2114", "1100", "...."}));
}

TEST(Expression, ABendInTheChordVoiceSlidesThatVoice) {
    const std::string inner = note_on(0, 60, 100, 1) + bend(kRow, 0, 1) + note_off(kRow, 60, 1) + smf::end_of_track();
    const std::vector<std::string> slid = effects(convert({held(84, 2), inner, held(36, 2)}).module, 1);
    ASSERT_GE(slid.size(), 2u);
    EXPECT_EQ(slid[1], "1109");  // two semitones down from 418, to about 469: 6 frames of 9
}

std::string tempo_meta(std::uint32_t delta, std::uint32_t tempo) {
    return smf::meta(delta, 0x51, smf::bytes({static_cast<int>(tempo >> 16), static_cast<int>((tempo >> 8) & 0xFF),
                                              static_cast<int>(tempo & 0xFF)}));
}

// Each row's speed, from the module's first speed and its set-speed effects in any voice.
std::vector<int> row_speeds(const std::string& module) {
    int speed = std::stoi(module.substr(module.find("\r\nSpeed=") + 8));
    std::vector<int> speeds;
    const std::vector<std::string> rows = rows_of(module);
    for (const std::string& row : rows) {
        for (std::size_t at = row.find("B."); at != std::string::npos; at = row.find("B.", at + 1)) {
            speed = std::stoi(row.substr(at + 2, 2), nullptr, 16);
        }
        speeds.push_back(speed);
    }
    return speeds;
}

TEST(Expression, ASpeedChangeTakesAFreeEffectColumnOrWaitsForOne) {
    // Speed 8 on row 1 and 6 again from row 2 (whole speeds, so no alternation).
    const std::string faster = tempo_meta(kRow, 640000) + tempo_meta(kRow, 480000) + smf::end_of_track();
    const auto bent = [](int key, int channel) {
        return note_on(0, key, 100, channel) + bend(kRow, 16383, channel) + note_off(5 * kRow, key, channel) +
               smf::end_of_track();
    };
    // Voice 1 slides on row 1: the speed goes in voice 2, the slide keeps its column.
    const Converted one = convert({faster, bent(84, 0), chords({{{60}, 6}}, 1), chords({{{36}, 6}}, 2)});
    EXPECT_EQ(effects(one.module, 0)[1].substr(0, 2), "21");
    EXPECT_EQ(effects(one.module, 1)[1], "B.08");
    EXPECT_EQ(row_speeds(one.module), (std::vector<int>{6, 8, 6, 6, 6, 6, 6}));
    EXPECT_NE(one.console.find("\r\nSpeed Changes=2\r\n"), std::string::npos) << one.console;
    // All three slide on row 1 and on row 2, where the first slides end: the speed waits for row 3, the
    // first with a free column; rows 3 and 4 make up the two frames, a frame each, so that rows 1 to 4
    // last 6 + 6 + 7 + 7, as 8 + 6 + 6 + 6 would.
    const Converted all = convert({faster, bent(84, 0), bent(60, 1), bent(36, 2)});
    for (std::size_t v = 0; v < 3; ++v) {
        const std::vector<std::string> column = effects(all.module, v);
        ASSERT_GE(column.size(), 3u);
        EXPECT_NE(column[1].substr(0, 1), "B") << v;
        EXPECT_NE(column[2].substr(0, 1), "B") << v;
    }
    EXPECT_EQ(row_speeds(all.module), (std::vector<int>{6, 6, 6, 7, 7, 6, 6}));
    EXPECT_NE(all.console.find("\r\nSpeed Changes=2 (2 rows kept the speed before"), std::string::npos) << all.console;
}

TEST(Expression, FramesHeldBackBySlidesAreMadeUpAFrameARow) {
    // At 120 BPM a beat is 25 frames, rows of 6, 6, 6, 7. A chord's bend swings every row, so its three
    // voices slide, for 40 rows (10 beats), which keep the speed 6 and owe 10 frames; one free row; 40
    // rows of slides again, which hold the free row's speed; then 40 free rows.
    constexpr int kSlideRows = 40;
    std::string chord = tempo_meta(0, 500000) + note_on(0, 60) + note_on(0, 64) + note_on(0, 67);
    std::uint32_t rest = 0;
    for (int r = 0; r <= 2 * kSlideRows; ++r) {
        if (r != kSlideRows) {  // the free row: the bend rests
            chord += bend(rest, r % 2 == 0 ? 12288 : 8192);
            rest = 0;
        }
        rest += kRow;
    }
    chord += note_off(rest + kSlideRows * kRow, 60) + note_off(0, 64) + note_off(0, 67) + smf::end_of_track();
    TrackerOptions one_pattern;
    one_pattern.pattern_rows = 256;
    const Converted song = convert({chord}, one_pattern);
    const std::vector<int> speeds = row_speeds(song.module);
    ASSERT_GE(speeds.size(), std::size_t{3 * kSlideRows});
    const std::size_t beats = speeds.size() / 4;
    int frames = 0;
    for (std::size_t r = 0; r < speeds.size(); ++r) {
        // A free row makes up a frame at most: no speed is held that is far from the tempo's 6 and 7.
        EXPECT_GE(speeds[r], 5) << r;
        EXPECT_LE(speeds[r], 8) << r;
        if (r < 4 * beats) frames += speeds[r];
    }
    // Made up by the end: the last beat starts within a frame of its time.
    EXPECT_LE(std::abs(frames - static_cast<int>(beats) * 25), 1) << frames;
}

TEST(Expression, FramesHeldBackAreGivenUpWhereTheTempoIsPastTheSpeeds) {
    // At 120 BPM (rows of 6, 6, 6, 7) a chord bends on every row for 40 rows, so its voices slide and hold
    // speed 6: the rows owe 10 frames. Then 4 rows at 1000 BPM, faster than speed 1 plays, where the song's
    // time is given up, and 120 BPM again with a note of its own: from there on the speeds are those of the
    // same song with no bend, and the fast rows play speed 1, not the 2 that would make up.
    constexpr int kSlideRows = 40;
    const std::string tempos = tempo_meta(0, 500000) + tempo_meta(kSlideRows * kRow, 60000) +
                               tempo_meta(4 * kRow, 500000) + smf::end_of_track();
    const auto chord = [](bool bends) {
        std::string track = note_on(0, 60) + note_on(0, 64) + note_on(0, 67);
        std::uint32_t rest = 0;
        for (int r = 0; r < kSlideRows; ++r) {
            if (bends) {
                track += bend(rest, r % 2 == 0 ? 12288 : 8192);
                rest = 0;
            }
            rest += kRow;
        }
        return track + note_off(rest, 60) + note_off(0, 64) + note_off(0, 67) + note_on(4 * kRow, 72) +
               note_off(16 * kRow, 72) + smf::end_of_track();
    };
    TrackerOptions one_pattern;
    one_pattern.pattern_rows = 256;
    const std::vector<int> held = row_speeds(convert({tempos, chord(true)}, one_pattern).module);
    const std::vector<int> free = row_speeds(convert({tempos, chord(false)}, one_pattern).module);
    ASSERT_EQ(held.size(), free.size());
    ASSERT_GT(held.size(), std::size_t{kSlideRows + 4});
    for (std::size_t r = kSlideRows; r < held.size(); ++r) EXPECT_EQ(held[r], free[r]) << r;
    EXPECT_EQ(free[kSlideRows], 1);
}

TEST(Expression, TheSustainPedalHoldsNotesUntilItLifts) {
    // The pedal holds C-4's note-off on row 0; the key struck again on row 2 ends the held note;
    // its own note-off is held too, until the pedal lifts on row 5.
    const std::string piano = controller(0, 64, 127) + note_on(0, 60) + note_off(kRow / 2, 60) + note_on(kRow * 3 / 2, 60) +
                              note_off(kRow, 60) + controller(2 * kRow, 64, 0) + smf::end_of_track(kRow);
    TrackerOptions pedal;
    pedal.pedal = true;
    const Converted held_down = convert({piano}, pedal);
    EXPECT_EQ(volumes(held_down.module, 0),
              (std::vector<std::string>{"C-4 1..C", "--- ....", "C-4 1..C", "--- ....", "--- ....", "R-- ...."}));
    EXPECT_NE(held_down.console.find("\r\nPedal Held=2\r\n"), std::string::npos) << held_down.console;
    const Converted unheld = convert({piano});
    EXPECT_EQ(volumes(unheld.module, 0),
              (std::vector<std::string>{"C-4 1..C", "R-- ....", "C-4 1..C", "R-- ...."}));
}

TEST(Expression, ANoteThePedalHoldsStaysHeldWhenItMovesIntoTheChord) {
    // E-3 takes the bass on row 1 and its note-off is held; E-2 then takes the bass and E-3
    // moves into the chord. A second note-off of E-3 under the pedal holds nothing new.
    const std::string song = note_on(0, 48) + note_on(0, 64) + note_on(0, 67) + note_on(0, 84) + note_off(kRow, 48) +
                             note_on(0, 52) + controller(1, 64, 127) + note_off(1, 52) + note_on(4, 40) +
                             note_off(10, 52) + controller(20, 64, 0) + note_off(12, 40) + note_off(0, 64) +
                             note_off(0, 67) + note_off(0, 84) + smf::end_of_track();
    TrackerOptions pedal;
    pedal.pedal = true;
    const Converted converted = convert({song}, pedal);
    EXPECT_NE(converted.console.find("\r\nPedal Held=1\r\n"), std::string::npos) << converted.console;
}

// A melody of a new key every `pattern_rows` rows, one row long: it fills the module's patterns.
std::string melody_filling_patterns(std::uint32_t pattern_rows) {
    std::string melody;
    std::uint32_t rest = 0;
    for (int key = 24; key < 24 + static_cast<int>(kMaxDistinctPatterns); ++key) {
        melody += note_on(rest, key) + note_off(kRow, key);
        rest = (pattern_rows - 1) * kRow;
    }
    return melody + smf::end_of_track();
}

// A bent chord and a drum hit on the first row, which the module keeps, and
// on the row past its patterns, which it cannot.
std::vector<std::string> song_past_the_patterns(std::uint32_t pattern_rows) {
    const std::uint32_t past = static_cast<std::uint32_t>(kMaxDistinctPatterns) * pattern_rows;
    constexpr int kChord = 1;
    std::string chord = chords({{{48, 52, 55, 60, 64}, 1}}, kChord);
    chord = bend(0, 16383, kChord) + chord.substr(0, chord.size() - smf::end_of_track().size());
    for (int key : {48, 52, 55, 60, 64}) chord += note_on(key == 48 ? (past - 1) * kRow : 0, key, 100, kChord);
    return {melody_filling_patterns(pattern_rows), chord + smf::end_of_track(4 * kRow), hits({{0, 36}, {past, 36}})};
}

TEST(Counts, AModuleCutShortCountsOnlyWhatItKeeps) {
    // Refused by the full module, or taken into a last pattern it has no number for.
    for (const std::uint32_t pattern_rows : {1u, 2u}) {
        SCOPED_TRACE(pattern_rows);
        TrackerOptions options;
        options.rows_per_beat = 4;
        options.pattern_rows = pattern_rows;
        const std::string console = convert(song_past_the_patterns(pattern_rows), options).console;
        const std::string rows = "\r\nRows=" + std::to_string(kMaxDistinctPatterns * pattern_rows) + "\r\n";
        EXPECT_NE(console.find(rows), std::string::npos) << console;
        EXPECT_NE(console.find("\r\nChords=auto: 1 as arpeggios"), std::string::npos) << console;
        EXPECT_NE(console.find("\r\nDrum Hits=1 written, 0 dropped\r\n"), std::string::npos) << console;
        EXPECT_NE(console.find("\r\nBends=2\r\n"), std::string::npos) << console;
    }
}

TEST(Counts, AChordOnTheLastRowAFullModuleHoldsHasItsOrnament) {
    TrackerOptions options;
    options.rows_per_beat = 4;
    options.pattern_rows = 1;
    const std::uint32_t last = static_cast<std::uint32_t>(kMaxDistinctPatterns) - 1;
    const std::string chord = note_on(last * kRow, 48) + note_on(0, 52) + note_on(0, 55) + note_on(0, 60) +
                              smf::end_of_track(2 * kRow);
    const Converted converted = convert({melody_filling_patterns(1), chord}, options);
    const std::string pattern = "[Pattern" + std::to_string(last) + "]\r\n";
    const std::size_t row = converted.module.find(pattern);
    ASSERT_NE(row, std::string::npos);
    EXPECT_EQ(converted.module.substr(row + pattern.size(), 49), "....|..|C-8 1..C ....|E-3 1.1C ....|C-3 1..C ....");
    EXPECT_NE(converted.console.find("\r\nChords=auto: 1 as arpeggios, 1 ornaments\r\n"), std::string::npos) << converted.console;
}

}  // namespace
}  // namespace quellaro
