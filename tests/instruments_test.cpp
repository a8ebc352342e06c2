// Instruments from General MIDI programs: the programs the note stream
// stamps on each start, the sample each note's cell carries, the shapes of
// the instrument samples, --instruments one, and the listing's names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/tracker_conversion.hpp"
#include "checks/module_checker.hpp"
#include "checks/pt3_reader.hpp"
#include "checks/tracker_checks.hpp"
#include "midi/midi_file.hpp"
#include "module/instrument_samples.hpp"
#include "module/module_sections.hpp"
#include "module/sample_text.hpp"
#include "song/general_midi.hpp"
#include "song/note_stream.hpp"
#include "smf_builder.hpp"

namespace quellaro {
namespace {

using smf::note_off;
using smf::note_on;

// Writes the status byte in full, so the event can follow any other in a track without depending
// on running status. A program change has one data byte, and channels count from 0: channel 1 and
// number 24 give C1 18.
std::string program(std::uint32_t delta, int number, int channel = 0) {
    return smf::varlen(delta) + smf::bytes({0xC0 | channel, number});
}

// Two controller events in one string: controller 0 with the bank, then, after a delta of 0,
// controller 32 with the value 1. The second has no status byte of its own and depends on running
// status, so nothing may be put between the two.
std::string bank_select(std::uint32_t delta, int bank, int channel = 0) {
    return smf::varlen(delta) + smf::bytes({0xB0 | channel, 0, bank, 0, 32, 1});
}

// The delta counts from the previous event and the note-off ends the string, so the next held(0,
// ...) begins exactly where this note stops. In these tests the default 96 ticks come out as four
// rows: notes held back to back start on rows 0, 4 and 8.
std::string held(std::uint32_t delta, int key, std::uint32_t length = 96, int channel = 0) {
    return note_on(delta, key, 100, channel) + note_off(length, key, channel);
}

// What one conversion gave, as plain text: the module is an empty string when there was none.
struct Converted {
    std::string module;
    std::string console;
};

// Uses EXPECT rather than ASSERT because ASSERT needs a function that returns void. A conversion
// without a module is recorded as a failure and still returns an empty text, so the callers check
// the row count or use at() before they index rows. Text on the error stream fails the test too.
Converted convert(const std::vector<std::string>& tracks, const TrackerOptions& options = {}) {
    std::ostringstream console, errors;
    const TrackerOutcome outcome = convert_tracker(smf::file(1, tracks), options, "song.mid", console, errors);
    EXPECT_TRUE(outcome.module);
    EXPECT_EQ(errors.str(), "");
    return {outcome.module.value_or(""), console.str()};
}

// Splits at newlines and drops the carriage return, so lines of a CRLF module compare equal to the
// constants in the code. Blank lines are kept, since samples_of needs them to find the end of a
// section.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A pattern row is recognised by its first column being four dots. The index in the result counts
// such rows through the whole module, across patterns. A row with anything else in that column
// would be left out and shift the indexes after it.
std::vector<std::string> rows_of(const std::string& module) {
    std::vector<std::string> rows;
    for (const std::string& line : lines_of(module)) {
        if (line.rfind("....|", 0) == 0) rows.push_back(line);
    }
    return rows;
}

// The sample digit of voice v's cell in a row.
char sample_digit(const std::string& row, std::size_t v) { return row.at(8 + 14 * v + 4); }

// The lines of each [SampleN] section, by N.
std::map<int, std::vector<std::string>> samples_of(const std::string& module) {
    std::map<int, std::vector<std::string>> samples;
    const std::vector<std::string> lines = lines_of(module);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("[Sample", 0) != 0) continue;
        // stoi stops at the closing bracket, so "[Sample14]" gives 14.
        std::vector<std::string>& body = samples[std::stoi(lines[i].substr(7))];
        // Steps over the header, then collects up to the blank line. The outer loop's own step
        // then passes that blank line, so two sections need one between them: a header straight
        // after a body would be taken as part of it.
        for (++i; i < lines.size() && !lines[i].empty(); ++i) body.push_back(lines[i]);
    }
    return samples;
}

// The expected lines are views and samples_of returns strings; the copy makes the two vectors the
// same type for EXPECT_EQ.
std::vector<std::string> strings_of(const std::vector<std::string_view>& lines) {
    return std::vector<std::string>(lines.begin(), lines.end());
}

// The equals sign is part of the match, so a key that is only the start of a longer one doesn't
// match. A missing key gives "(none)", which a test can tell from a key with an empty value.
std::string console_value(const std::string& console, const std::string& key) {
    for (const std::string& line : lines_of(console)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "(none)";
}

// The families are runs of eight programs, so the checks sit on the edges: 7 is the last piano, 8
// the first chromatic percussion, and 80 / 8 = 10 is the synth lead. Channels count from 0 here,
// so 9 is the drum channel, and the same program 16 on channel 8 is an organ.
TEST(GeneralMidi, NamesAndFamiliesByEights) {
    EXPECT_EQ(program_name(0), "Acoustic Grand Piano");
    EXPECT_EQ(program_name(33), "Electric Bass (finger)");
    EXPECT_EQ(program_name(48), "String Ensemble 1");
    EXPECT_EQ(program_name(127), "Gunshot");
    EXPECT_EQ(family_of(7), Family::piano);
    EXPECT_EQ(family_of(8), Family::chromatic_percussion);
    EXPECT_EQ(family_of(80), Family::synth_lead);
    EXPECT_EQ(family_name(Family::synth_lead), "synth lead");
    EXPECT_EQ(family_of_note(9, 16), Family::percussive);  // the drum channel's notes, whatever its program
    EXPECT_EQ(family_of_note(8, 16), Family::organ);
}

TEST(NoteStream, EachStartCarriesItsChannelsProgramSharedByTheTracks) {
    // Track 0 sets channel 1's program; track 1's notes of that channel follow it. Bank select changes nothing.
    const std::string first = bank_select(0, 5) + program(0, 40) + program(0, 24, 1) + program(192, 73) +
                              smf::end_of_track();
    // In ticks, key 60 starts at 96, 62 at 192, 64 at 288 and 66 at 384. Channel 0 changes from
    // program 40 to 73 at 192, between its two notes, so they get different programs. Channel 2
    // has no program change and keeps 0.
    const std::string second = held(96, 60) + held(0, 62, 96, 1) + held(0, 64) + held(0, 66, 96, 2) + smf::end_of_track();
    const std::string bytes = smf::file(1, {first, second});  // the file's tracks point into it
    MidiFile file;
    ASSERT_EQ(load_midi_file(bytes, file), LoadStatus::ok);
    StreamPolicy policy;
    policy.programs = true;
    MergedNotes notes(file, {0, 1}, policy);
    std::vector<std::pair<int, int>> starts;  // key, program
    for (NoteEvent note; notes.next(note);) {
        // The stream uses program changes up itself: they show in the notes' program field and
        // don't come out as events.
        EXPECT_NE(note.kind, NoteEvent::Kind::program);
        if (note.kind == NoteEvent::Kind::start) starts.emplace_back(note.key, note.program);
    }
    const std::vector<std::pair<int, int>> expected = {{60, 40}, {62, 24}, {64, 73}, {66, 0}};
    EXPECT_EQ(starts, expected);

    // With the default policy the same file gives program 0 on each note, so a caller has to ask
    // for programs to see them.
    MergedNotes plain(file, {0, 1}, StreamPolicy{});
    for (NoteEvent note; plain.next(note);) EXPECT_EQ(note.program, 0);
}

TEST(Instruments, AProgramChangeMidSongGivesTheChannelsLaterNotesAnotherSample) {
    // The first note comes before any program change and so plays program 0. Programs 0 and 1 are
    // both pianos and 33 is a bass (33 / 8 = 4), so the third note has to return to the first
    // note's number instead of taking a new one.
    const std::string track = held(0, 60) + program(0, 33) + held(0, 62) + program(0, 1) + held(0, 64) + smf::end_of_track();
    const Converted converted = convert({track});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 9u);
    // A voice's cell is eight characters wide and the first one begins at column 8: the note, a
    // space, then the sample digit. Digits go on into letters after 9, so E is sample 14, the
    // number looked up below.
    EXPECT_EQ(rows[0].substr(8, 8), "C-4 1..C");  // piano: the first free number
    EXPECT_EQ(rows[4].substr(8, 8), "D-4 E..C");  // bass: the first after the drum samples
    EXPECT_EQ(rows[8].substr(8, 8), "E-4 1..C");  // piano again
    const auto samples = samples_of(converted.module);
    // No drum plays in this song, and the module holds the two instrument samples alone.
    EXPECT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples.at(1), strings_of(instrument_sample_lines(instrument_of(Family::piano, false))));
    EXPECT_EQ(samples.at(14), strings_of(instrument_sample_lines(instrument_of(Family::bass, false))));
    EXPECT_EQ(console_value(converted.console, "Instruments"), "piano, bass");
}

TEST(Instruments, TwoTracksOfOneFamilyShareOneSample) {
    // Program 0 and 6 are both pianos; the strings get a sample of their own.
    const std::string grand = held(0, 72) + held(96, 72) + smf::end_of_track();
    // The two piano tracks take turns, at ticks 0 and 192 against 96 and 288, so a single voice
    // plays both. Numbering by track or by program would show as a digit that changes between rows
    // 0 and 4. The violin follows at 384, which is row 16.
    const std::string harpsichord = program(0, 6, 1) + held(96, 74, 96, 1) + held(96, 74, 96, 1) + smf::end_of_track();
    const std::string violin = program(0, 40, 2) + held(384, 76, 96, 2) + smf::end_of_track();
    const Converted converted = convert({grand, harpsichord, violin});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 17u);
    for (std::size_t r : {0, 4, 8, 12}) EXPECT_EQ(sample_digit(rows[r], 0), '1') << rows[r];
    EXPECT_EQ(sample_digit(rows[16], 0), 'E') << rows[16];
    EXPECT_EQ(samples_of(converted.module).size(), 2u);
    EXPECT_EQ(console_value(converted.console, "Instruments"), "piano, strings");
}

TEST(Instruments, TheChordPlaysItsMostCommonFamilyWithoutVibrato) {
    // Melody a flute, bass a bass; between them two string notes and a piano note, then two piano and one string.
    const std::string flute = program(0, 73) + held(0, 84, 192) + smf::end_of_track();
    const std::string bass = program(0, 33, 1) + held(0, 36, 192, 1) + smf::end_of_track();
    // In both chords the lowest note belongs to the family with fewer notes: the piano's 60 under
    // the strings' 64 and 67, then the strings' 62 under the piano's 65 and 69. A rule that took
    // the lowest note's family would fail on both rows.
    const std::string inner = program(0, 48, 2) + program(0, 0, 3) + note_on(0, 60, 100, 3) + note_on(0, 64, 100, 2) +
                              note_on(0, 67, 100, 2) + note_off(96, 60, 3) + note_off(0, 64, 2) + note_off(0, 67, 2) +
                              note_on(0, 62, 100, 2) + note_on(0, 65, 100, 3) + note_on(0, 69, 100, 3) +
                              note_off(96, 62, 2) + note_off(0, 65, 3) + note_off(0, 69, 3) + smf::end_of_track();
    const Converted converted = convert({flute, bass, inner});
    const std::vector<std::string> rows = rows_of(converted.module);
    ASSERT_GE(rows.size(), 5u);
    const auto samples = samples_of(converted.module);
    // Turns the cell's digit back into a section number. A dot is not among the digits and leads
    // to a number that no section has, so samples.at throws instead of comparing with the wrong
    // sample.
    const auto sample_at = [&](const std::string& row, std::size_t v) {
        const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
        return static_cast<int>(digits.find(sample_digit(row, v)));
    };
    // Voice 0 has the melody, voice 1 the chord and voice 2 the bass.
    EXPECT_EQ(samples.at(sample_at(rows[0], 0)), strings_of(instrument_sample_lines(instrument_of(Family::pipe, false))));
    EXPECT_EQ(samples.at(sample_at(rows[0], 2)), strings_of(instrument_sample_lines(instrument_of(Family::bass, false))));
    // Two strings over one piano: the strings' chord form, which has no vibrato.
    const std::vector<std::string>& chord = samples.at(sample_at(rows[0], 1));
    EXPECT_EQ(chord, strings_of(instrument_sample_lines(instrument_of(Family::ensemble, true))));
    // Shows that the two forms differ; if they were the same, the check before it would pass
    // whichever form had been chosen.
    EXPECT_NE(chord, strings_of(instrument_sample_lines(instrument_of(Family::ensemble, false))));
    // Two pianos over one string: the piano's sample, whose chord form is its own.
    EXPECT_EQ(samples.at(sample_at(rows[4], 1)), strings_of(instrument_sample_lines(instrument_of(Family::piano, false))));
    EXPECT_EQ(instrument_sample_lines(instrument_of(Family::piano, true)),
              instrument_sample_lines(instrument_of(Family::piano, false)));
}

TEST(Instruments, OnATieTheChordPlaysTheLowestNotesFamily) {
    const std::string melody = held(0, 84, 96) + smf::end_of_track();
    const std::string bass = held(0, 36, 96, 1) + smf::end_of_track();
    // One organ note against one string note. The organ's 62 comes first in the track and the
    // strings' 60 is lower, so choosing by order of arrival would put the organ in the listing.
    const std::string inner = program(0, 16, 2) + program(0, 40, 3) + note_on(0, 62, 100, 2) + note_on(0, 60, 100, 3) +
                              note_off(96, 62, 2) + note_off(0, 60, 3) + smf::end_of_track();
    const Converted converted = convert({melody, bass, inner});
    EXPECT_EQ(console_value(converted.console, "Instruments"), "piano, strings");  // the organ note is not the lowest
}

TEST(Instruments, ADrumOverANoteKeepsItsSample) {
    const std::string bass = program(0, 33) + held(0, 48, 96) + smf::end_of_track();
    const std::string melody = program(0, 80, 1) + held(0, 72, 96, 1) + smf::end_of_track();
    const std::string pad = program(0, 88, 2) + held(0, 60, 96, 2) + smf::end_of_track();
    // The kick is 24 ticks long, one row at this tempo, and falls on the same row as the bass,
    // melody and pad notes. Row 0 is therefore where a drum and an instrument compete for the
    // middle voice. Instruments get 1 or a number from 14 up, so a 3 can't be one of theirs.
    const std::string drums = note_on(0, 36, 100, 9) + note_off(24, 36, 9) + smf::end_of_track();
    const Converted converted = convert({bass, melody, pad, drums});
    const std::string row = rows_of(converted.module).at(0);
    EXPECT_EQ(sample_digit(row, 1), '3') << row;  // the kick over a note
}

TEST(Instruments, OneSampleGivesTodaysModule) {
    const std::string track = program(0, 40) + held(0, 60) + program(0, 33) + note_on(0, 48) + note_on(0, 55) +
                              note_on(0, 64) + note_on(0, 67) + note_off(96, 48) + note_off(0, 55) + note_off(0, 64) +
                              note_off(0, 67) + smf::end_of_track();
    const std::string drums = note_on(0, 36, 100, 9) + note_off(24, 36, 9) + smf::end_of_track();
    // The same notes at the same ticks as the track above, without its two program changes. Those
    // name a string and a bass program, so any effect of programs would show as a difference
    // between the modules.
    std::string without_programs = held(0, 60) + note_on(0, 48) + note_on(0, 55) + note_on(0, 64) + note_on(0, 67) +
                                   note_off(96, 48) + note_off(0, 55) + note_off(0, 64) + note_off(0, 67) +
                                   smf::end_of_track();
    TrackerOptions one;
    one.instruments = false;
    const Converted converted = convert({track, drums}, one);
    // The programs change nothing: the module and the console are those of the song without them.
    const Converted plain = convert({without_programs, drums}, one);
    EXPECT_EQ(converted.module, plain.module);
    EXPECT_EQ(converted.console, plain.console);
    EXPECT_EQ(console_value(converted.console, "Instruments"), "(none)");
    const auto samples = samples_of(converted.module);
    // The first entry of kSample is the section's header, which samples_of leaves out of the body,
    // so the comparison starts at the second.
    EXPECT_EQ(samples.at(1), std::vector<std::string>(std::next(std::begin(sections::kSample)), std::end(sections::kSample)));
    for (const auto& [number, lines] : samples) EXPECT_TRUE(number == 1 || is_drum_sample(static_cast<std::uint8_t>(number)));

    // With instruments, a song of pianos differs from it in sample 1's lines alone.
    const Converted pianos = convert({without_programs, drums});
    // Builds the expected module by swapping sample 1's lines in the text made without
    // instruments. This works because the piano is asked for first and gets number 1, the number
    // the notes have without instruments, and because its chord form needs no second number.
    std::string expected = plain.module;
    std::string piano_lines;
    for (std::string_view line : instrument_sample_lines(instrument_of(Family::piano, false))) {
        piano_lines.append(line).append("\r\n");
    }
    std::string today_lines;
    for (const std::string& line : samples.at(1)) today_lines.append(line).append("\r\n");
    // If the old lines were not in the text, find would return npos and replace would throw, so a
    // failed swap can't go unnoticed.
    expected.replace(expected.find(today_lines), today_lines.size(), piano_lines);
    EXPECT_EQ(pianos.module, expected);
}

// Every family at once, each as a melody, a bass and a chord between: more
// sample forms than free numbers.
std::string every_family() {
    std::string track;
    for (int family = 0; family < 16; ++family) {
        // Takes one program from each run of eight, at a shifting place in it: family 0 gives 0,
        // family 9 gives 73 and family 15 gives 127. Of the four keys 84 is the melody, 36 the
        // bass, and 60 and 64 the chord. The families follow one another in time, 96 ticks each,
        // and so ask for their numbers in this order.
        track += program(0, family * 8 + family % 8) + note_on(0, 36) + note_on(0, 60) + note_on(0, 64) + note_on(0, 84) +
                 note_off(96, 36) + note_off(0, 60) + note_off(0, 64) + note_off(0, 84);
    }
    return track + smf::end_of_track();
}

TEST(Instruments, EveryFamilyAtOnceStaysWithinTheSamplesEveryReaderTakes) {
    const Converted converted = convert({every_family()});
    EXPECT_EQ(checks::check_module(converted.module), std::vector<std::string>{});
    // The numbers run out with the pads: the families after them play samples of the ones before.
    EXPECT_EQ(console_value(converted.console, "Instruments"),
              "piano, chromatic percussion, organ, guitar, bass, strings, ensemble, brass, reed, pipe, synth lead, "
              "synth pad");
    const auto samples = samples_of(converted.module);
    EXPECT_EQ(samples.rbegin()->first, 31);
    const checks::TrackerReport report = checks::check_tracker_conversion(smf::file(1, {every_family()}), {});
    EXPECT_EQ(report.problems, std::vector<std::string>{});
}

// The module in memory carries the instrument samples, so the .pt3 and the
// player get the samples the text names.
TEST(Instruments, TheModuleInMemoryAndThePt3HoldTheSamplesTheTextNames) {
    std::ostringstream console, errors;
    const std::string song = smf::file(1, {every_family()});
    const TrackerOutcome text = convert_tracker(song, {}, "song.mid", console, errors);
    // Both members are dereferenced below, so the test has to stop here if either is empty.
    ASSERT_TRUE(text.module && text.in_memory);
    TrackerOptions as_pt3;
    as_pt3.format = ModuleFormat::pt3;
    const TrackerOutcome binary = convert_tracker(song, as_pt3, "song.mid", console, errors);
    ASSERT_TRUE(binary.module);
    std::string error;
    const auto read = checks::read_pt3(*binary.module, error);
    ASSERT_TRUE(read) << error;
    const auto samples = samples_of(*text.module);
    ASSERT_GT(samples.size(), 16u);  // beyond sample 1 and the drums
    for (const auto& [number, lines] : samples) {
        const std::vector<std::string_view> views(lines.begin(), lines.end());
        const auto slot = static_cast<std::size_t>(number);
        // The text is parsed back and compared with the module in memory, then the .pt3 is
        // compared with that same module. A mismatch therefore tells which of the two outputs has
        // strayed. The slot in both arrays is the section's number.
        EXPECT_EQ(text.in_memory->samples[slot], module::parse_sample(views)) << "sample " << number;
        EXPECT_EQ(read->samples[slot], text.in_memory->samples[slot]) << "sample " << number;
    }
}

TEST(InstrumentNumbers, FreeNumbersInTheOrderAskedThenOnesThatSoundTheSame) {
    InstrumentNumbers numbers;
    EXPECT_EQ(numbers.sample_of(instrument_of(Family::organ, false)), 1);
    EXPECT_EQ(numbers.sample_of(instrument_of(Family::strings, true)), 14);
    EXPECT_EQ(numbers.sample_of(instrument_of(Family::organ, true)), 1);  // the organ's chord form is its own sample
    EXPECT_EQ(numbers.sample_of(instrument_of(Family::strings, false)), 15);
    // Having no instrument gives the first number and uses none up: the families asked for below
    // still reach exactly 31.
    EXPECT_EQ(numbers.sample_of(kNoInstrument), 1);
    // Fill the rest: 16 more numbers, to 31.
    const Family others[] = {Family::piano, Family::guitar, Family::bass, Family::brass, Family::reed, Family::pipe,
                             Family::synth_lead, Family::synth_pad, Family::ensemble, Family::chromatic_percussion};
    // Keeps the highest number seen, not the latest, because a chord form that is the same as its
    // family's own sample returns a number already given.
    std::uint8_t last = 15;
    for (Family family : others) {
        for (bool chord : {false, true}) {
            const std::uint8_t sample = numbers.sample_of(instrument_of(family, chord));
            if (sample > last) last = sample;
        }
    }
    EXPECT_EQ(last, 31);
    EXPECT_EQ(numbers.instrument_at(31), instrument_of(Family::chromatic_percussion, false));
    // Out of numbers: the ethnic family sounds as the piano, the sound effects as nothing numbered, so the first.
    EXPECT_EQ(numbers.sample_of(instrument_of(Family::ethnic, false)), numbers.sample_of(instrument_of(Family::piano, false)));
    // Number 1 belongs to whichever instrument was asked for first, here the organ.
    EXPECT_EQ(numbers.sample_of(instrument_of(Family::sound_effects, false)), 1);
    // An instrument that already has a number keeps it after the rest have run out.
    EXPECT_EQ(numbers.sample_of(instrument_of(Family::ensemble, true)), 30);
    // Every family's own sample and three chord forms fill the numbers: a chord form of lines not numbered
    // plays its family's own sample, one whose lines are numbered plays those.
    InstrumentNumbers full;
    // Sixteen families and three chord forms make 19, which is exactly the numbers there are, so
    // brass's chord form gets the last one, 31.
    for (std::size_t f = 0; f < kFamilies; ++f) full.sample_of(instrument_of(static_cast<Family>(f), false));
    for (Family family : {Family::strings, Family::ensemble, Family::brass}) full.sample_of(instrument_of(family, true));
    EXPECT_EQ(full.instrument_at(31), instrument_of(Family::brass, true));
    EXPECT_EQ(full.sample_of(instrument_of(Family::sound_effects, true)), full.sample_of(instrument_of(Family::sound_effects, false)));
    // The synth lead has a number for its own sample, but its chord form has the lines of brass's
    // chord form and so plays 31. Equal lines are preferred to the family's own sample.
    EXPECT_EQ(full.sample_of(instrument_of(Family::synth_lead, true)), 31);
}

// A sample played frame by frame: the volume and the tone offset of each frame.
struct Frame {
    // The level actually heard, from 0 to 15, after the slide has been added.
    int volume = 0;
    int offset = 0;
};

// Reads the sample lines by column: a signed hexadecimal tone offset at 4 to 7, the volume digit
// at 15, the slide sign at 16 and the loop mark at 18. There must be at least one line, since the
// first is read before anything is checked.
std::vector<Frame> play(const std::vector<std::string_view>& lines, std::size_t frames) {
    std::size_t loop = 0;
    // The size is tested first because substr throws when it starts past the end. Without a loop
    // mark the sample repeats from its first line.
    for (std::size_t i = 0; i < lines.size(); ++i) loop = lines[i].size() > 18 && lines[i].substr(18) == "L" ? i : loop;
    std::vector<Frame> played;
    int slide = 0;
    for (std::size_t i = 0; played.size() < frames; i = i + 1 < lines.size() ? i + 1 : loop) {
        const std::string line(lines[i]);
        // The slide is carried from frame to frame and through the loop, and counts from the frame
        // that sets it. A looped line with volume F and a minus gives 14, 13, 12 and so on, and
        // the clamp holds it at 0 once the sum falls below that.
        slide += line[16] == '-' ? -1 : line[16] == '+' ? 1 : 0;
        const int volume = std::stoi(line.substr(15, 1), nullptr, 16) + slide;
        played.push_back(Frame{std::clamp(volume, 0, 15), std::stoi(line.substr(4, 4), nullptr, 16)});
    }
    return played;
}

TEST(InstrumentSamples, EachFamilySoundsAsItsKind) {
    constexpr std::size_t kFrames = 300;  // six seconds
    for (std::size_t f = 0; f < kFamilies; ++f) {
        const auto family = static_cast<Family>(f);
        SCOPED_TRACE(std::string(family_name(family)));
        for (bool chord : {false, true}) {
            const auto& lines = instrument_sample_lines(instrument_of(family, chord));
            EXPECT_LE(lines.size(), 64u);
            // Column 17 to the end must be exactly " L", so the mark is the last thing on its
            // line. One mark per sample leaves no doubt where play goes back to.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return l.substr(17) == " L"; }), 1);
            for (const Frame& frame : play(lines, kFrames)) {
                // The offset is what bends the pitch, so the instruments that carry a tune stay
                // within one step of it. The two effects families may go up to 4.
                EXPECT_LE(std::abs(frame.offset), family == Family::synth_effects || family == Family::sound_effects ? 4 : 1);
            }
        }
        const std::vector<Frame> own = play(instrument_sample_lines(instrument_of(family, false)), kFrames);
        const std::vector<Frame> chord = play(instrument_sample_lines(instrument_of(family, true)), kFrames);
        // Compares with the frame at from, not with zero, so an offset that stays the same doesn't
        // count as movement.
        const auto moves_after = [](const std::vector<Frame>& frames, std::size_t from) {
            return std::any_of(frames.begin() + static_cast<std::ptrdiff_t>(from), frames.end(),
                               [&](const Frame& frame) { return frame.offset != frames[from].offset; });
        };
        // The first ten frames are left out, so a chord form may still move in its attack but must
        // hold its pitch after that.
        EXPECT_FALSE(moves_after(chord, 10)) << "a vibrato in the chord form";
        // There is no default: a family added to the enum gets only the checks above until it has
        // a case here.
        switch (family) {
            case Family::piano: case Family::chromatic_percussion: case Family::guitar: case Family::ethnic:
            case Family::percussive:
                EXPECT_EQ(own[0].volume, 15);
                // At 50 frames a second, frame 17 is 0.34 seconds in.
                EXPECT_LE(own[17].volume, 8);  // half within a third of a second
                EXPECT_GE(own[kFrames - 1].volume, 4);  // a quiet level that holds
                EXPECT_LT(own[kFrames - 1].volume, 8);
                EXPECT_FALSE(moves_after(own, 0));
                break;
            case Family::organ:
                EXPECT_TRUE(std::all_of(own.begin(), own.end(), [](const Frame& frame) { return frame.volume == 15; }));
                EXPECT_FALSE(moves_after(own, 0));
                break;
            case Family::bass:
                EXPECT_EQ(own[0].volume, 15);
                // The first ten frames are the pluck. From there the level must stay the same,
                // between 12 and 14, so a long bass note neither fades nor stays as loud as its
                // start.
                EXPECT_TRUE(std::all_of(own.begin() + 10, own.end(), [&](const Frame& frame) {
                    return frame.volume == own[10].volume && frame.volume >= 12 && frame.volume < 15;
                }));
                EXPECT_FALSE(moves_after(own, 0));
                break;
            case Family::strings: case Family::ensemble: case Family::synth_pad:
                EXPECT_LE(own[0].volume + 3, own[10].volume);  // a swell
                EXPECT_EQ(own[5].volume, 12);                   // to a level below the melody's
                EXPECT_TRUE(moves_after(own, 10));
                EXPECT_EQ(chord[0].volume, own[10].volume);     // a strum's first notes at that level
                break;
            case Family::brass: case Family::reed: case Family::pipe: case Family::synth_lead:
                EXPECT_GE(own[2].volume, 14);  // a quick attack
                // The pitch has to be still for the first 12 frames and move at some point after
                // frame 15, so short notes stay plain and long ones get the vibrato.
                EXPECT_FALSE(std::any_of(own.begin(), own.begin() + 12, [](const Frame& frame) { return frame.offset != 0; }));
                EXPECT_TRUE(moves_after(own, 15));  // a late vibrato
                break;
            case Family::synth_effects: case Family::sound_effects:
                // The effects families play the same lines as the sample used without instruments,
                // again without its header.
                EXPECT_EQ(strings_of(instrument_sample_lines(instrument_of(family, false))),
                          std::vector<std::string>(std::next(std::begin(sections::kSample)), std::end(sections::kSample)));
                break;
        }
    }
}

TEST(SongListing, NamesEachTracksFirstInstrumentAndHowManyMore) {
    // Programs 33, 34 and 33 again are two different ones, so the listing says 1 more: it doesn't
    // count changes, nor families, as both are basses.
    const std::string bass = program(0, 33) + held(0, 40) + program(0, 34) + held(0, 40) + program(0, 33) + held(0, 40) +
                             smf::end_of_track();
    // The drum note counts for the channels, the number of notes and the range, where its key 60
    // is the C-4 at the bottom. Only the naming of instruments passes it over. Channels 2, 3 and 9
    // are printed counting from 1.
    const std::string mixed = held(0, 60, 96, 9) + program(0, 80, 2) + held(0, 72, 96, 2) + program(0, 48, 3) +
                              held(0, 67, 96, 3) + smf::end_of_track();
    const std::string drums = held(0, 36, 24, 9) + smf::end_of_track();
    std::ostringstream console, errors;
    ASSERT_TRUE(list_song(smf::file(1, {bass, mixed, drums}), "song.mid", console, errors));
    const std::vector<std::string> lines = lines_of(console.str());
    const auto line_of = [&](const std::string& start) {
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
        // A missing line gives an empty string, so the comparison fails with a readable message
        // instead of reading past the end.
        return found == lines.end() ? std::string() : *found;
    };
    EXPECT_EQ(line_of("Track 0:"), "Track 0: \"\", channels 1, 3 notes, E-2 to E-2, 1 at once, Electric Bass (finger) and 1 more");
    // The drum channel's notes name no instrument: the first is the lead's.
    EXPECT_EQ(line_of("Track 1:"),
              "Track 1: \"\", channels 3-4,10 (drums), 3 notes, C-4 to C-5, 1 at once, Lead 1 (square) and 1 more");
    EXPECT_EQ(line_of("Track 2:"), "Track 2: \"\", channels 10 (drums), 1 note, C-2 to C-2, 1 at once");
}

}  // namespace
}  // namespace quellaro
