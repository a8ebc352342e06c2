#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/module_checker.hpp"
#include "checks/tracker_checks.hpp"
#include "fixtures.hpp"
#include "smf_builder.hpp"

namespace {

using quellaro::TrackerOptions;

std::string tempo(std::uint32_t delta, std::uint32_t microseconds) {
    return smf::meta(delta, 0x51,
                     smf::bytes({static_cast<int>(microseconds >> 16), static_cast<int>((microseconds >> 8) & 0xFF),
                                 static_cast<int>(microseconds & 0xFF)}));
}

// Notes of 5 ticks, two in one row, and one that ends where the next starts.
std::string short_notes() {
    return smf::note_on(0, 60) + smf::note_off(5, 60) + smf::note_on(3, 62) + smf::note_off(5, 62) +
           smf::note_on(40, 64) + smf::note_off(24, 64) + smf::note_on(0, 65) + smf::note_off(1, 65) +
           smf::end_of_track(30);
}

// A tempo track that changes tempo within a row, to the same speed, and back.
std::string tempo_changes() {
    const std::string tempo_track = tempo(0, 500000) + tempo(96, 250000) + tempo(5, 300000) + tempo(91, 300001) +
                                    tempo(192, 1000000) + tempo(384, 500000) + smf::end_of_track();
    std::string notes;
    for (int i = 0; i < 12; ++i) notes += smf::note_on(0, 60 + i) + smf::note_off(96, 60 + i);
    return smf::file(1, {tempo_track, notes + smf::end_of_track()});
}

// Two independent songs: only the converted one's tempo counts.
std::string format_two() {
    const std::string first = tempo(0, 400000) + smf::melody_track();
    const std::string second = tempo(0, 1200000) + smf::note_on(0, 48) + tempo(48, 200000) + smf::note_off(48, 48) +
                               smf::note_on(0, 50) + smf::note_off(96, 50) + smf::end_of_track();
    return smf::file(2, {first, second});
}

// 25 frames a second of 40 ticks: a quarter note is 500 ticks, whatever the tempo says.
std::string smpte() {
    return smf::file(0, {tempo(0, 300000) + smf::note_on(0, 60) + smf::note_off(500, 60) + smf::note_on(125, 67) +
                         tempo(0, 900000) + smf::note_off(250, 67) + smf::end_of_track()},
                     0xE728);
}

std::string drums() {
    std::string track;
    for (int i = 0; i < 8; ++i) track += smf::note_on(0, i % 2 ? 38 : 36, 90, 9) + smf::note_off(48, i % 2 ? 38 : 36, 9);
    return smf::file(0, {smf::note_on(0, 72) + smf::note_off(96, 72) + track + smf::end_of_track()});
}

// Notes left sounding at the end of the track, one struck again while it sounds.
std::string without_note_off() {
    return smf::file(0, {smf::note_on(0, 60) + smf::note_on(48, 64) + smf::note_on(48, 60) + smf::note_on(0, 67, 20) +
                         smf::end_of_track(96)});
}

// Thick chords over a held bass, a key struck in two channels, and a
// melody above: inner notes give way.
std::string thick_chords() {
    std::string track = smf::note_on(0, 36) + smf::note_on(0, 84, 60);
    for (int i = 0; i < 6; ++i) {
        track += smf::note_on(24, 60 + i) + smf::note_on(0, 64 + i, 80, 1) + smf::note_on(0, 64 + i, 70, 2) +
                 smf::note_on(0, 67 + i) + smf::note_off(24, 60 + i) + smf::note_off(0, 64 + i, 1) +
                 smf::note_off(0, 64 + i, 2) + smf::note_off(0, 67 + i);
    }
    return smf::file(0, {track + smf::note_off(0, 84) + smf::note_off(0, 36) + smf::end_of_track()});
}

// Pitches the tracker's octaves 1 to 8 cannot name, in one chord.
std::string outside_octaves() {
    return smf::file(0, {smf::note_on(0, 5) + smf::note_on(0, 17) + smf::note_on(0, 125) + smf::note_off(96, 17) +
                         smf::note_off(48, 5) + smf::note_off(0, 125) + smf::end_of_track()});
}

// A four-bar phrase repeated long enough to reuse patterns and fill the play order.
std::string long_song() {
    std::string phrase;
    for (int i = 0; i < 16; ++i) phrase += smf::note_on(0, 60 + (i * 5) % 12) + smf::note_off(24, 60 + (i * 5) % 12);
    std::string track;
    for (int i = 0; i < 80; ++i) track += phrase;
    return smf::file(0, {smf::meta(0, 0x58, smf::bytes({4, 2, 24, 8})) + track + smf::end_of_track()});
}

// A melody with legato overlaps, a bass and three-note chords, each in a
// track of its own; last, the melody strikes the key the chords hold.
std::string melody_bass_chords() {
    const std::string melody = smf::note_on(0, 67) + smf::note_on(48, 69) + smf::note_off(6, 67) + smf::note_on(42, 71) + smf::note_off(6, 69) +
             smf::note_on(42, 72) + smf::note_off(6, 71) + smf::note_off(138, 72) + smf::note_on(0, 67) + smf::note_off(48, 67) +
             smf::note_on(0, 64) + smf::note_off(48, 64) + smf::end_of_track();
    const std::string bass = smf::note_on(0, 36, 90) + smf::note_off(192, 36) + smf::note_on(0, 43, 90) + smf::note_off(96, 43) +
                             smf::note_on(0, 48, 90) + smf::note_off(96, 48) + smf::end_of_track();
    std::string chords;
    for (const auto& chord : {std::vector<int>{52, 55, 60}, {53, 57, 60}, {50, 55, 59}}) {
        for (int key : chord) chords += smf::note_on(0, key, 70);
        chords += smf::note_off(96, chord[0]);
        for (std::size_t i = 1; i < chord.size(); ++i) chords += smf::note_off(0, chord[i]);
    }
    chords += smf::note_on(0, 64, 70) + smf::note_off(96, 64) + smf::end_of_track();
    return smf::file(1, {melody, bass, chords});
}

// A held bass, and two tracks on one line over it: struck at one tick, and
// again on a later row while the first holds the key; each ends on its own tick.
std::string unison_tracks() {
    return smf::file(1, {smf::note_on(0, 48, 90) + smf::note_off(288, 48) + smf::end_of_track(),
                         smf::note_on(0, 60) + smf::note_off(96, 60) + smf::note_on(0, 64) + smf::note_off(96, 64) +
                             smf::end_of_track(),
                         smf::note_on(0, 60, 40) + smf::note_off(48, 60) + smf::note_on(96, 64, 40) + smf::note_off(96, 64) +
                             smf::end_of_track()});
}

// Three separate songs; the second and the longer third hold the most notes: the lower wins.
std::string format_two_of_three() {
    std::string long_one;
    for (int i = 0; i < 4; ++i) long_one += smf::note_on(0, 48 + i) + smf::note_off(192, 48 + i);
    return smf::file(2, {smf::melody_track(), smf::chord_track(), long_one + smf::end_of_track()});
}

std::string controller(std::uint32_t delta, int number, int value, int channel = 0) {
    return smf::varlen(delta) + smf::bytes({0xB0 | channel, number, value});
}

std::string bend(std::uint32_t delta, int value, int channel = 0) {
    return smf::varlen(delta) + smf::bytes({0xE0 | channel, value & 0x7F, value >> 7});
}

// Chords between a melody and a bass: a triad, a change of one note on a
// later row, a note held alone, the same chord voiced again, and more
// shapes than there are ornaments.
std::string chord_changes() {
    std::string chords;
    const auto chord = [&](std::uint32_t delta, std::vector<int> keys, std::uint32_t length) {
        for (std::size_t i = 0; i < keys.size(); ++i) chords += smf::note_on(i == 0 ? delta : 0, keys[i], 60 + static_cast<int>(i) * 10, 1);
        for (std::size_t i = 0; i < keys.size(); ++i) chords += smf::note_off(i == 0 ? length : 0, keys[i], 1);
    };
    chord(0, {60, 64, 67}, 48);
    chords += smf::note_on(0, 60, 70, 1) + smf::note_on(0, 64, 70, 1) + smf::note_on(24, 67, 70, 1) + smf::note_off(24, 64, 1) +
              smf::note_off(24, 67, 1) + smf::note_off(24, 60, 1);
    chord(0, {64, 67, 72}, 48);
    for (int shape = 1; shape < 20; ++shape) chord(0, {55, 56 + shape % 5, 62 + shape / 5}, 24);
    std::string top;
    std::string bass;
    for (int i = 0; i < 14; ++i) {
        top += smf::note_on(0, 84 + i % 3) + smf::note_off(48, 84 + i % 3);
        bass += smf::note_on(0, 36 + i % 5, 90, 2) + smf::note_off(48, 36 + i % 5, 2);
    }
    return smf::file(1, {top + smf::end_of_track(), chords + smf::end_of_track(), bass + smf::end_of_track()});
}

// Drums beside chords: a hit in a silent voice, hits over a held chord and
// on the row a chord starts, a kick and a hat on one row, a tom and a
// cymbal.
std::string drums_and_chords() {
    std::string kit;
    for (int i = 0; i < 8; ++i) {
        const int key = i % 4 == 0 ? 36 : i % 4 == 1 ? 42 : i % 4 == 2 ? 38 : 45;
        kit += smf::note_on(i == 0 ? 0 : 24, key, 80 + i * 5, 9) + smf::note_off(0, key, 9);
        if (i % 4 == 0) kit += smf::note_on(0, 46, 70, 9) + smf::note_off(0, 46, 9);
    }
    kit += smf::note_on(0, 49, 100, 9) + smf::note_on(0, 81, 100, 9) + smf::end_of_track();
    const std::string chords = smf::note_on(48, 60, 70, 1) + smf::note_on(0, 64, 70, 1) + smf::note_on(0, 67, 70, 1) +
                               smf::note_off(72, 60, 1) + smf::note_off(0, 64, 1) + smf::note_off(24, 67, 1) + smf::end_of_track();
    const std::string outer = smf::note_on(0, 79) + smf::note_off(192, 79) + smf::note_on(0, 43, 90, 2) + smf::note_off(96, 43, 2) +
                              smf::end_of_track();
    return smf::file(1, {kit, chords, outer});
}

// Volume fades: controller 7 over a held note, two changes in one row,
// controller 11 beside it in another channel, and a level set before a note.
std::string fades() {
    const std::string lead = smf::note_on(0, 72) + controller(24, 7, 96) + controller(24, 7, 90) + controller(2, 7, 64) +
                             controller(24, 7, 32) + smf::note_off(24, 72) + controller(0, 7, 127) + smf::end_of_track();
    const std::string pad = controller(0, 7, 100, 1) + smf::note_on(0, 55, 90, 1) + smf::note_on(0, 60, 90, 1) +
                            controller(48, 11, 40, 1) + controller(48, 11, 127, 1) + smf::note_off(48, 55, 1) +
                            smf::note_off(0, 60, 1) + smf::end_of_track();
    return smf::file(1, {lead, pad});
}

// A bend up two semitones and back on a lead, a wider bend range set by
// registered parameter 0, and a bend on a note of voice 2.
std::string bends() {
    const std::string lead = smf::note_on(0, 72) + bend(24, 16383) + bend(24, 12000) + bend(24, 8192) + smf::note_off(24, 72) +
                             controller(0, 101, 0) + controller(0, 100, 0) + controller(0, 6, 12) + smf::note_on(0, 74) +
                             bend(24, 0) + bend(48, 8192) + smf::note_off(24, 74) + smf::end_of_track();
    const std::string inner = smf::note_on(0, 60, 80, 1) + bend(48, 4096, 1) + smf::note_off(48, 60, 1) + bend(0, 8192, 1) +
                              smf::note_on(0, 48, 80, 2) + smf::note_off(96, 48, 2) + smf::end_of_track();
    return smf::file(1, {lead, inner});
}

// The sustain pedal holding note-offs, a key struck again while held, and
// the pedal lifting on another track.
std::string pedal() {
    const std::string piano = controller(0, 64, 127) + smf::note_on(0, 60) + smf::note_off(24, 60) + smf::note_on(0, 64) +
                              smf::note_off(24, 64) + smf::note_on(24, 60) + smf::note_off(12, 60) + controller(60, 64, 0) +
                              smf::note_on(0, 67) + smf::note_off(24, 67) + controller(0, 64, 100) + smf::note_on(0, 72) +
                              smf::note_off(24, 72) + smf::end_of_track(96);
    const std::string lift = controller(240, 64, 10) + smf::end_of_track();
    return smf::file(1, {piano, lift});
}

// Instruments: a bass, a chord of strings and pianos on one track, and a
// flute melody that turns into a trumpet; one channel of two tracks.
std::string instruments() {
    using smf::note_off;
    using smf::note_on;
    const auto program = [](int number, int channel) { return smf::bytes({0x00, 0xC0 | channel, number}); };
    std::string bass = program(33, 0);
    for (int key : {36, 43, 41, 36}) bass += note_on(0, key, 100, 0) + note_off(96, key, 0);
    const std::string chords = program(48, 1) + program(0, 2) + note_on(0, 60, 90, 1) + note_on(0, 64, 90, 2) +
                               note_on(0, 67, 90, 1) + note_off(192, 60, 1) + note_off(0, 64, 2) + note_off(0, 67, 1) +
                               note_on(0, 62, 90, 2) + note_on(0, 65, 90, 2) + note_on(0, 69, 90, 1) +
                               note_off(192, 62, 2) + note_off(0, 65, 2) + note_off(0, 69, 1);
    std::string melody = program(73, 3);
    for (int key : {76, 79, 77, 74}) melody += note_on(0, key, 110, 3) + note_off(48, key, 3);
    melody += program(56, 3);
    for (int key : {76, 72, 79, 84}) melody += note_on(0, key, 110, 3) + note_off(48, key, 3);
    const std::string doubling = note_on(96, 36, 80, 0) + note_off(96, 36, 0) + smf::end_of_track();
    return smf::file(1, {bass + smf::end_of_track(), chords + smf::end_of_track(), melody + smf::end_of_track(), doubling});
}

std::vector<fixtures::Fixture> songs() {
    std::vector<fixtures::Fixture> all = fixtures::all();
    const std::vector<fixtures::Fixture> more = {
        {"short notes", smf::file(0, {short_notes()})},
        {"tempo changes", tempo_changes()},
        {"format 2", format_two()},
        {"SMPTE", smpte()},
        {"drums", drums()},
        {"without note-off", without_note_off()},
        {"thick chords", thick_chords()},
        {"outside octaves", outside_octaves()},
        // The first channel's note-off comes after the second channel struck the key: it ends nothing.
        {"a key in two channels", smf::file(0, {smf::note_on(0, 60) + smf::note_on(24, 60, 90, 1) + smf::note_off(24, 60) +
                                                smf::note_off(48, 60, 1) + smf::end_of_track()})},
        {"long song", long_song()},
        {"no notes, a tempo change", smf::file(0, {tempo(8, 1000000) + smf::end_of_track()})},
        {"velocity past 127", smf::file(0, {smf::note_on(0, 60, 0x9B) + smf::note_off(96, 60) + smf::end_of_track()})},
        {"melody, bass and chords", melody_bass_chords()},
        {"unison across two tracks", unison_tracks()},
        {"format 2 of three songs", format_two_of_three()},
        // One track ends as another strikes the key it held: the voice is not carried on.
        {"a track ends as another strikes its key",
         smf::file(1, {smf::note_on(0, 60) + smf::end_of_track(48), smf::note_on(48, 60) + smf::note_off(48, 60) + smf::end_of_track()})},
        {"chord changes", chord_changes()},
        {"drums and chords", drums_and_chords()},
        {"fades", fades()},
        {"bends", bends()},
        {"pedal", pedal()},
        {"instruments", instruments()},
    };
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

struct OptionCase {
    const char* name;
    TrackerOptions options;
};

std::vector<OptionCase> option_cases() {
    std::vector<OptionCase> cases(24);
    cases[0].name = "auto";
    cases[1].name = "one row a beat, fixed speed";
    cases[1].options.rows_per_beat = 1;
    cases[1].options.speed = 3;
    cases[2].name = "48 rows a beat, patterns of 256";
    cases[2].options.rows_per_beat = 48;
    cases[2].options.pattern_rows = 256;
    cases[3].name = "patterns of one row, no volume";
    cases[3].options.pattern_rows = 1;
    cases[3].options.volumes = false;
    cases[4].name = "drums";
    cases[4].options.channels = 1u << 9;
    cases[5].name = "every channel, track 1, six rows a beat";
    cases[5].options.channels = quellaro::kAllChannels;
    cases[5].options.take_tracks({1});
    cases[5].options.rows_per_beat = 6;
    cases[6].name = "track 0, a title";
    cases[6].options.take_tracks({0});
    cases[6].options.title = "Tune";
    cases[7].name = "a track past the last";
    cases[7].options.take_tracks({3});
    cases[8].name = "tracks 0 and 2";
    cases[8].options.take_tracks({0, 2});
    cases[9].name = "tracks 0 and 1 (refused in format 2)";
    cases[9].options.take_tracks({0, 1});
    cases[10].name = "every track by name";
    cases[10].options.track_choice = quellaro::TrackChoice::all;
    cases[11].name = "the busiest track";
    cases[11].options.track_choice = quellaro::TrackChoice::busiest;
    cases[12].name = "the lowest free voice";
    cases[12].options.voices = quellaro::VoiceRule::lowest;
    cases[13].name = "melody 0, bass 1";
    cases[13].options.melody_track = 0;
    cases[13].options.bass_track = 1;
    cases[14].name = "bass 2, the lowest free voice, eight rows a beat";
    cases[14].options.bass_track = 2;
    cases[14].options.voices = quellaro::VoiceRule::lowest;
    cases[14].options.rows_per_beat = 8;
    cases[15].name = "melody 1 of tracks 1 and 2, every channel";
    cases[15].options.take_tracks({1, 2});
    cases[15].options.melody_track = 1;
    cases[15].options.channels = quellaro::kAllChannels;
    cases[16].name = "--chords drop";
    cases[16].options.chords = quellaro::ChordRule::drop;
    cases[17].name = "--arpeggio-frames 2";
    cases[17].options.arpeggio_frames = 2;
    cases[18].name = "--drums 1";
    cases[18].options.drums.voice = 0;
    cases[19].name = "--drums off";
    cases[19].options.drums.on = false;
    cases[20].name = "--bends off";
    cases[20].options.bends = false;
    cases[21].name = "--pedal";
    cases[21].options.pedal = true;
    cases[22].name = "--no-volume";
    cases[22].options.volumes = false;
    cases[23].name = "--instruments one";
    cases[23].options.instruments = false;
    return cases;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

TEST(MusicCheck, EveryFixtureKeepsItsPromisesUnderEveryOptionSet) {
    for (const fixtures::Fixture& song : songs()) {
        for (const OptionCase& option_case : option_cases()) {
            const checks::TrackerReport report = checks::check_tracker_conversion(song.bytes, option_case.options);
            EXPECT_EQ(report.problems, std::vector<std::string>{})
                << song.name << ", " << option_case.name << ":\n" << joined(report.problems);
        }
    }
}

TEST(MusicCheck, CountsTheNotesKept) {
    struct Counts {
        const char* name;
        std::string song;
        std::uint64_t taken, written, melody, bass, ends, doubled;
    };
    const Counts cases[] = {
        // The inner note that started first gives way; melody and bass stay.
        {"chord of four", smf::file(0, {smf::chord_track()}), 4, 3, 1, 1, 3, 0},
        // Of each chord over a held bass and top only its last note finds a
        // voice; the key struck in two channels at once is doubled.
        {"thick chords", thick_chords(), 26, 8, 1, 1, 8, 6},
        {"tempo changes", tempo_changes(), 12, 12, 12, 0, 12, 0},
        // A key struck twice at one tick, as some writers double a part: one note.
        {"doubled key", smf::file(0, {smf::note_on(0, 69) + smf::note_on(0, 69) + smf::note_off(96, 69) +
                                      smf::note_off(0, 69) + smf::end_of_track()}),
         2, 1, 1, 0, 1, 0},
        // Melody and bass of three tracks all written; chords give way but one note each.
        {"melody, bass and chords", melody_bass_chords(), 19, 13, 6, 3, 13, 0},
        // Two tracks on one line: four notes, two cells, both lines heard.
        {"unison across two tracks", unison_tracks(), 5, 4, 4, 1, 4, 2},
    };
    // One inner note in voice 2, as before chords became arpeggios.
    TrackerOptions drop;
    drop.chords = quellaro::ChordRule::drop;
    for (const Counts& expected : cases) {
        const checks::TrackerReport report = checks::check_tracker_conversion(expected.song, drop);
        EXPECT_EQ(report.problems, std::vector<std::string>{}) << expected.name;
        EXPECT_EQ(report.notes_taken, expected.taken) << expected.name;
        EXPECT_EQ(report.notes_written, expected.written) << expected.name;
        EXPECT_EQ(report.melody_notes, expected.melody) << expected.name;
        EXPECT_EQ(report.melody_written, expected.melody) << expected.name;
        EXPECT_EQ(report.bass_notes, expected.bass) << expected.name;
        EXPECT_EQ(report.bass_written, expected.bass) << expected.name;
        EXPECT_EQ(report.ends_due, expected.ends) << expected.name;
        EXPECT_EQ(report.ends_marked, expected.ends) << expected.name;
        EXPECT_EQ(report.notes_doubled, expected.doubled) << expected.name;
        EXPECT_EQ(report.false_cells, 0u) << expected.name;
        EXPECT_TRUE(report.whole_song) << expected.name;
    }
}

// As arpeggios every note of a chord is heard, at its own pitch where the
// ornament reaches it; one cell plays them all.
TEST(MusicCheck, CountsTheNotesOfArpeggios) {
    struct Counts {
        const char* name;
        std::string song;
        std::uint64_t taken, cells, exact, ends, inner, chords, ornaments;
    };
    const Counts cases[] = {
        {"chord of four", smf::file(0, {smf::chord_track()}), 4, 3, 4, 4, 2, 1, 1},
        // The key struck in two channels at once is doubled, still heard.
        {"thick chords", thick_chords(), 26, 8, 26, 26, 24, 6, 1},
        {"melody, bass and chords", melody_bass_chords(), 19, 13, 19, 19, 10, 3, 3},
    };
    for (const Counts& expected : cases) {
        const checks::TrackerReport report = checks::check_tracker_conversion(expected.song, {});
        EXPECT_EQ(report.problems, std::vector<std::string>{}) << expected.name;
        EXPECT_EQ(report.notes_taken, expected.taken) << expected.name;
        EXPECT_EQ(report.notes_written, expected.cells) << expected.name;
        EXPECT_EQ(report.notes_exact, expected.exact) << expected.name;
        EXPECT_EQ(report.ends_marked, expected.ends) << expected.name;
        EXPECT_EQ(report.inner_notes, expected.inner) << expected.name;
        EXPECT_EQ(report.inner_heard, expected.inner) << expected.name;
        EXPECT_EQ(report.chords, expected.chords) << expected.name;
        EXPECT_EQ(report.ornaments, expected.ornaments) << expected.name;
        EXPECT_EQ(report.false_cells, 0u) << expected.name;
    }
    // More shapes than ornaments: some notes are left out, never a false pitch.
    const checks::TrackerReport shapes = checks::check_tracker_conversion(chord_changes(), {});
    EXPECT_EQ(shapes.problems, std::vector<std::string>{});
    EXPECT_EQ(shapes.ornaments, 15u);
    EXPECT_LT(shapes.inner_heard, shapes.inner_notes);
}

// Drums, fades, bends and the pedal, counted as the module shows them.
TEST(MusicCheck, CountsDrumsAndExpression) {
    const checks::TrackerReport drums = checks::check_tracker_conversion(drums_and_chords(), {});
    EXPECT_EQ(drums.problems, std::vector<std::string>{});
    EXPECT_EQ(drums.drum_hits, 12u);
    EXPECT_EQ(drums.drums_written, 6u);  // a snare and a hi-hat over the chord are left out
    TrackerOptions off;
    off.drums.on = false;
    const checks::TrackerReport silent = checks::check_tracker_conversion(drums_and_chords(), off);
    EXPECT_EQ(silent.problems, std::vector<std::string>{});
    EXPECT_EQ(silent.drums_written, 0u);
    TrackerOptions held;
    held.pedal = true;
    const checks::TrackerReport pedal_on = checks::check_tracker_conversion(pedal(), held);
    EXPECT_EQ(pedal_on.problems, std::vector<std::string>{});
    const checks::TrackerReport pedal_off = checks::check_tracker_conversion(pedal(), {});
    EXPECT_EQ(pedal_off.problems, std::vector<std::string>{});
    EXPECT_GT(pedal_on.rows, pedal_off.rows);  // held notes end at the lift
}

// By part the melody and the bass keep their voices; the lowest free voice
// sends them from one voice to another.
TEST(MusicCheck, MeasuresWhetherMelodyAndBassKeepTheirVoices) {
    const checks::TrackerReport parts = checks::check_tracker_conversion(melody_bass_chords(), {});
    EXPECT_EQ(parts.problems, std::vector<std::string>{});
    EXPECT_EQ(parts.melody_follows, 5u);
    EXPECT_EQ(parts.melody_same_voice, 5u);
    EXPECT_EQ(parts.bass_follows, 2u);
    EXPECT_EQ(parts.bass_same_voice, 2u);
    TrackerOptions lowest;
    lowest.voices = quellaro::VoiceRule::lowest;
    const checks::TrackerReport hopping = checks::check_tracker_conversion(melody_bass_chords(), lowest);
    EXPECT_EQ(hopping.problems, std::vector<std::string>{});
    EXPECT_EQ(hopping.melody_follows, 5u);
    EXPECT_LT(hopping.melody_same_voice, 5u);
    EXPECT_LT(hopping.bass_same_voice, hopping.bass_follows);
}

// A drum over a held note of a name that two channels strike together in
// another voice: the two share one cell, so the drum cell strikes the held
// note again, which goes on uncut.
TEST(MusicCheck, ADrumStrikesAHeldNoteAgainBesideADoubledKeyOfItsName) {
    // A#0 is written an octave up, as the A#1 that channels 3 and 4 strike.
    const std::string song = smf::file(
        0, {smf::note_on(0, 87) + smf::note_on(0, 22) + smf::note_on(96, 34, 110, 2) + smf::note_on(0, 34, 110, 3) +
            smf::note_on(0, 35, 110, 9) + smf::note_off(24, 34, 2) + smf::note_off(24, 34, 3) +
            smf::note_off(24, 35, 9) + smf::note_off(48, 87) + smf::note_off(0, 22) + smf::end_of_track()});
    TrackerOptions options;
    options.voices = quellaro::VoiceRule::lowest;
    options.volumes = false;
    const checks::TrackerReport report = checks::check_tracker_conversion(song, options);
    EXPECT_EQ(report.problems, std::vector<std::string>{}) << joined(report.problems);
    EXPECT_EQ(report.notes_doubled, 1u);
}

// Choices the conversion refuses, as the check expects it to: no module, a usage error.
TEST(MusicCheck, RefusedTrackChoicesGiveNoModule) {
    struct Refusal {
        const char* name;
        std::string song;
        TrackerOptions options;
    };
    std::vector<Refusal> cases(5);
    cases[0] = {"format 2, tracks 0 and 1", format_two_of_three(), {}};
    cases[0].options.take_tracks({0, 1});
    cases[1] = {"format 2, every track by name", format_two_of_three(), {}};
    cases[1].options.track_choice = quellaro::TrackChoice::all;
    cases[2] = {"a track past the last of a list", melody_bass_chords(), {}};
    cases[2].options.take_tracks({1, 3});
    cases[3] = {"melody and bass on one track", melody_bass_chords(), {}};
    cases[3].options.melody_track = 1;
    cases[3].options.bass_track = 1;
    cases[4] = {"a pinned track not taken", melody_bass_chords(), {}};
    cases[4].options.take_tracks({0, 1});
    cases[4].options.bass_track = 2;
    for (const Refusal& refusal : cases) {
        const checks::TrackerReport report = checks::check_tracker_conversion(refusal.song, refusal.options);
        EXPECT_EQ(report.problems, std::vector<std::string>{}) << refusal.name;
        EXPECT_FALSE(report.converted) << refusal.name;
    }
    // Format 2 alone takes its busiest song, and says so.
    const checks::TrackerReport busiest = checks::check_tracker_conversion(format_two_of_three(), {});
    EXPECT_EQ(busiest.problems, std::vector<std::string>{});
    EXPECT_EQ(busiest.tracks, "1");
}

TEST(MusicCheck, ASongCutAtAFullPlayOrderDoesNotFit) {
    TrackerOptions options;
    options.pattern_rows = 1;
    const checks::TrackerReport report = checks::check_tracker_conversion(long_song(), options);
    EXPECT_EQ(report.problems, std::vector<std::string>{});
    EXPECT_FALSE(report.whole_song);
    EXPECT_EQ(report.rows, 255u);
    EXPECT_LT(report.notes_written, report.notes_taken);
}

TEST(ModuleReader, ReadsBackAModule) {
    const std::string text =
        "[Module]\r\nVortexTrackerII=1\r\nVersion=3.6\r\nTitle=Two rows\r\nNoteTable=2\r\nSpeed=6\r\nPlayOrder=L1,0,1\r\n\r\n"
        "[Ornament1]\r\nL0\r\n\r\n[Sample1]\r\nTnE +000_ +00_ F_ L\r\n\r\n[Sample31]\r\nTnE +000_ +00_ F_ L\r\n\r\n"
        "[Pattern0]\r\n....|..|C-1 1..F B.04|R-- .... ....|--- .... ....\r\n\r\n"
        "[Pattern1]\r\n....|..|B-8 V..7 ....|G#4 1... ....|--- .... ....\r\n"
        "....|..|--- .... ....|--- .... ....|R-- .... ....\r\n";
    const auto module = checks::read_module(text);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->speed, 6);
    EXPECT_EQ(module->title, "Two rows");
    EXPECT_EQ(module->order, (std::vector<int>{1, 0, 1}));
    ASSERT_EQ(module->rows.size(), 5u);
    const checks::ModuleCell& first = module->rows[0][0];
    EXPECT_EQ(first.note, 119);
    EXPECT_EQ(first.sample, 31);
    EXPECT_EQ(first.volume, 7);
    EXPECT_EQ(first.effect, checks::ModuleCell::kNoEffect);
    EXPECT_EQ(module->rows[0][1].note, 68);
    EXPECT_EQ(module->rows[0][1].volume, 0);
    EXPECT_EQ(module->rows[1][2].note, checks::ModuleCell::kRelease);
    const checks::ModuleCell& speed = module->rows[2][0];
    EXPECT_EQ(speed.note, 24);
    EXPECT_EQ(speed.volume, 15);
    EXPECT_EQ(speed.effect, 0xB);
    EXPECT_EQ(speed.parameter, 4);
    EXPECT_EQ(module->rows[2][1].note, checks::ModuleCell::kRelease);
    EXPECT_EQ(module->rows[2][2].note, checks::ModuleCell::kEmpty);
    EXPECT_EQ(module->rows[3][0].note, 119);

    // The module checker takes the same digits, and refuses what no reader takes.
    EXPECT_EQ(checks::check_module(text), std::vector<std::string>{});
    for (const char* bad : {"B.00", "B...", "X.04"}) EXPECT_FALSE(checks::check_module(replaced(text, "B.04", bad)).empty()) << bad;
    for (const char* bad : {"W..7", "0..7", "V.x7"}) EXPECT_FALSE(checks::check_module(replaced(text, "V..7", bad)).empty()) << bad;
    EXPECT_FALSE(checks::check_module(replaced(text, "[Sample31]", "[Sample30]")).empty());  // a sample used, not written

    EXPECT_FALSE(checks::read_module(text.substr(0, text.find("[Pattern1]"))));  // a played pattern missing
    EXPECT_FALSE(checks::read_module("[Module]\r\nPlayOrder=L0\r\n\r\n[Pattern0]\r\n....|..|H-4 .... ....|\r\n"));
}

}  // namespace
