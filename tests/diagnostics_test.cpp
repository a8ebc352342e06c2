// The lines a conversion writes to standard error: which arguments were
// replaced, what the module lost, which track to try, and why a file's bytes
// could not be converted. None of them changes the console or the exit status.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/diagnostics.hpp"
#include "app/printable_text.hpp"
#include "app/run.hpp"
#include "expected_text.hpp"
#include "fixtures.hpp"
#include "program_runs.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

namespace quellaro {
namespace {

using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;
using Messages = std::vector<std::string>;

constexpr std::string_view kPrefix = "quellaro: ";

// Splits standard error into its messages, failing on a line without the prefix.
Messages messages_of(const std::string& errors) {
    Messages messages;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.compare(0, kPrefix.size(), kPrefix), 0) << line;
        // substr throws when its start lies past the end, so a line shorter than the prefix is cut
        // at its own length and yields an empty message. The mismatch has already been reported
        // above.
        messages.push_back(line.substr(std::min(kPrefix.size(), line.size())));
    }
    // getline returns a last line the same way with or without its newline, so a missing one has
    // to be looked for separately.
    EXPECT_TRUE(errors.empty() || errors.back() == '\n') << errors;
    return messages;
}

// The messages have lost their prefix, and the module is the raw bytes of the output file.
struct Outcome {
    int status;
    std::string console;
    Messages messages;
    std::string module;
};

// A whole run on `midi` with the options after the two file names.
Outcome run_on(const std::string& midi, const std::vector<std::string>& options) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), midi);
    std::vector<std::string> args{"quellaro", dir.file("in.mid").u8string(), dir.file("out.txt").u8string()};
    args.insert(args.end(), options.begin(), options.end());
    // Goes through the program with real files, unlike convert_messages below, so the exit status
    // and the written module can be checked too.
    const program_runs::Outcome ran = program_runs::run_program(args);
    return {ran.status, ran.console, messages_of(ran.errors), read_bytes(dir.file("out.txt"))};
}

// The messages of an in-memory conversion with this command line.
Messages convert_messages(const std::string& midi, const std::vector<std::string>& args) {
    // The settings are read from a full command line, so the program's name goes first. The file
    // names in args open nothing for reading here, as the MIDI bytes are passed in; they matter
    // for the text of failures and hints.
    std::vector<std::string> argv{"quellaro"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream console;
    std::ostringstream errors;
    convert(midi, read_settings(argv), console, errors);
    return messages_of(errors.str());
}

// Two tracks with notes, so that no track hint joins the messages.
const std::string kSong = smf::file(1, {smf::melody_track(), smf::melody_track()});

// Each replacement is reported on standard error, while the console shows the values the
// conversion settled on and the run still succeeds.
TEST(ReplacedArguments, AreNamedWhileConsoleAndStatusStay) {
    struct Case {
        std::vector<std::string> options;
        int track_use, mode_use;  // the console lines, as always
        // Ticks per row as the console prints them, after any replacement.
        long long quantizer;
        Messages messages;
    };
    // In modes 0 and 1 the quantizer multiplies the smallest delta of the track, 96 ticks here, so
    // the default of 1 gives 96. In modes 2 and 3 it is itself the ticks per row. An argument can
    // earn two messages, one for how it was read and one for its range: 4294967297 is read as -1,
    // which is then negative. A fraction above one is cut without a message, as 1.5 becomes 1.
    const Case cases[] = {
        {{}, 0, 0, 96, {}},
        {{"1", "2", "48"}, 1, 2, 48, {}},
        {{"9"}, 0, 0, 96, {"track 9 is past the last track (0 to 1); converting track 0"}},
        {{"2"}, 0, 0, 96, {"track 2 is past the last track (0 to 1); converting track 0"}},
        {{"-1"}, 0, 0, 96, {"track -1 is negative; converting track 0"}},
        {{"12abc"},
         0, 0, 96,
         {"track \"12abc\" has text after its number; reading it as 12",
          "track 12 is past the last track (0 to 1); converting track 0"}},
        {{"4294967297"},
         0, 0, 96,
         {"track \"4294967297\" is beyond the 32-bit range; reading it as -1",
          "track -1 is negative; converting track 0"}},
        {{"one"}, 0, 0, 96, {"track \"one\" is not a number; reading it as 0"}},
        {{"0", "7"}, 0, 0, 96, {"mode 7 is outside 0 to 3; converting in mode 0"}},
        {{"0", "-1"}, 0, 0, 96, {"mode -1 is outside 0 to 3; converting in mode 0"}},
        {{"0", "0", "abc"}, 0, 0, 1, {"quantizer \"abc\" is not a number; using 1 tick per row"}},
        {{"0", "0", ""}, 0, 0, 1, {"quantizer \"\" is not a number; using 1 tick per row"}},
        {{"0", "2", "1.5x"}, 0, 2, 1, {"quantizer \"1.5x\" has text after its number; reading it as 1.5"}},
        {{"0", "2", "inf"}, 0, 2, 2147483647, {"quantizer inf is not finite; using 2147483647 ticks per row"}},
        {{"0", "2", "nan"}, 0, 2, 1, {"quantizer nan is not finite; using 1 tick per row"}},
        {{"0", "2", "1e39"},
         0, 2, 2147483647,
         {"quantizer 1e39 is too large for a 32-bit float; using 2147483647 ticks per row"}},
        {{"0", "2", "0.5"}, 0, 2, 1, {"quantizer 0.5 gives 0.5 ticks per row, less than one; using 1 tick per row"}},
        {{"0", "3", "-4"}, 0, 3, 1, {"quantizer -4 gives -4 ticks per row, less than one; using 1 tick per row"}},
        {{"0", "0", "0.001"},
         0, 0, 1,
         {"quantizer 0.001 gives 0.096 ticks per row (the smallest delta, 96 ticks, times 0.001), less than one; "
          "using 1 tick per row"}},
        {{"0", "2", "3e9"},
         0, 2, 2147483647,
         {"quantizer 3e9 gives 3000000000 ticks per row, more than the limit of 2147483647; using 2147483647"}},
        // As a float 2147483647 is 2147483648, one past the limit.
        {{"0", "2", "2147483647"},
         0, 2, 2147483647,
         {"quantizer 2147483647 gives 2147483648 ticks per row, more than the limit of 2147483647; using "
          "2147483647"}},
        {{"0", "1", "1e8"},
         0, 1, 2147483647,
         {"quantizer 1e8 gives 9600000000 ticks per row (the smallest delta, 96 ticks, times 1e+08), more than the "
          "limit of 2147483647; using 2147483647"}},
        {{"9", "9", "abc"},
         0, 0, 1,
         {"track 9 is past the last track (0 to 1); converting track 0",
          "mode 9 is outside 0 to 3; converting in mode 0", "quantizer \"abc\" is not a number; using 1 tick per row"}},
    };
    for (const Case& c : cases) {
        const std::string options = ::testing::PrintToString(c.options);
        const Outcome outcome = run_on(kSong, c.options);
        EXPECT_EQ(outcome.status, kExitSuccess) << options;
        EXPECT_EQ(outcome.messages, c.messages) << options;
        // The three lines are searched for as one block, so their order and their CR LF endings
        // are checked along with the values.
        const std::string lines = "Track Use=" + std::to_string(c.track_use) + "\r\nMode Use=" +
                                  std::to_string(c.mode_use) + "\r\nQuantizer=" + std::to_string(c.quantizer) + "\r\n";
        EXPECT_NE(outcome.console.find(lines), std::string::npos) << options << '\n' << outcome.console;
        // Nine characters: the eight of the section name and its carriage return. The comparison
        // also fails on an empty module.
        EXPECT_EQ(outcome.module.compare(0, 9, "[Module]\r"), 0) << options;
    }
}

// Track 9, mode 7 and quantizer 2x settle as 0, 0 and 2, so both runs must give the same console
// and module and differ only in the three messages.
TEST(ReplacedArguments, WarningsLeaveTheModuleAsTheSettledArgumentsMakeIt) {
    const Outcome warned = run_on(kSong, {"9", "7", "2x"});
    const Outcome plain = run_on(kSong, {"0", "0", "2"});
    EXPECT_EQ(warned.status, kExitSuccess);
    EXPECT_EQ(warned.console, plain.console);
    EXPECT_EQ(warned.module, plain.module);
    EXPECT_EQ(warned.messages.size(), 3u);
    EXPECT_TRUE(plain.messages.empty());
}

// One note held for `ticks` rows in mode 2 at one tick a row.
std::string held_note(std::uint32_t ticks) { return smf::note_on(0, 60) + smf::note_off(ticks, 60); }

// Four notes start on one tick and end together 10 ticks later. With three voices one of them must
// go without. The delta is the wait before the chord, so a call takes up delta + 10 ticks.
std::string four_at_once(std::uint32_t delta) {
    return smf::note_on(delta, 60) + smf::note_on(0, 64) + smf::note_on(0, 67) + smf::note_on(0, 72) +
           smf::note_off(10, 60) + smf::note_off(0, 64) + smf::note_off(0, 67) + smf::note_off(0, 72);
}

// Covers the three ways to lose something: rows past the end of the module, notes with no free
// voice and notes above 127, with the singular and plural wording of each count that the cases
// reach.
TEST(Losses, RowsPastTheModuleAndNotesThatFoundNoVoice) {
    struct Case {
        const char* name;
        std::string track;
        Messages messages;
    };
    // The shares are of the whole track: 760 of 13000 rows is 5.8 %, and 1 of 12241 is too small
    // for one decimal. In above_127 the key byte C8 is 200. In cut_then_chord the track takes 10 +
    // 13000 + 10 = 13020 rows, and the second chord lies past row 12240, so the voice message
    // counts only the first chord's 4 notes.
    const Case cases[] = {
        {"none", smf::melody_track(), {}},
        {"exactly_full", held_note(12240), {}},
        {"cut", held_note(13000),
         {"the track takes 13000 rows but a module holds 12240 (48 patterns of 255); the last 760 rows (5.8 % of "
          "the track) were left out"}},
        {"one_row_cut", held_note(12241),
         {"the track takes 12241 rows but a module holds 12240 (48 patterns of 255); the last 1 row (less than "
          "0.1 % of the track) was left out"}},
        {"fourth_note", four_at_once(0),
         {"1 of 4 notes found no free voice (at most 3 sound at once) and was left out"}},
        {"two_chords", four_at_once(0) + four_at_once(5),
         {"2 of 8 notes found no free voice (at most 3 sound at once) and were left out"}},
        {"above_127", smf::bytes({0x00, 0x90, 0xC8, 0x40}) + held_note(10), {"1 note above note 127 was skipped"}},
        // Notes past the last row kept are neither placed nor lost.
        {"cut_then_chord", four_at_once(0) + four_at_once(13000),
         {"the track takes 13020 rows but a module holds 12240 (48 patterns of 255); the last 780 rows (6.0 % of "
          "the track) were left out",
          "1 of 4 notes in the rows kept found no free voice (at most 3 sound at once) and was left out"}},
    };
    for (const Case& c : cases) {
        // Mode 2 with quantizer 1 makes one row of each tick, which lets the cases state their
        // deltas as rows.
        const Outcome outcome = run_on(smf::file(0, {c.track + smf::end_of_track()}), {"0", "2", "1"});
        EXPECT_EQ(outcome.status, kExitSuccess) << c.name;
        EXPECT_EQ(outcome.messages, c.messages) << c.name;
        EXPECT_FALSE(outcome.module.empty()) << c.name;
    }
}

TEST(Losses, AShareBeyondNearlyAllOfTheTrack) {
    // Nearly all of this track falls past the module's end. The message then says "more than 99.9
    // %" instead of giving a rounded figure.
    const Outcome outcome = run_on(fixtures::huge_deltas(), {"0", "2", "1"});
    EXPECT_EQ(outcome.status, kExitSuccess);
    // Needed before messages[0] is read below.
    ASSERT_EQ(outcome.messages.size(), 1u);
    EXPECT_NE(outcome.messages[0].find("(more than 99.9 % of the track)"), std::string::npos) << outcome.messages[0];
}

// Sets 0x07A120, or 500000 microseconds a beat, and holds no notes, so choosing it calls for the
// hint.
std::string tempo_track() { return smf::meta(0, 0x51, smf::bytes({0x07, 0xA1, 0x20})) + smf::end_of_track(); }

// The name event has delta 0 and so does not move the events that follow it.
std::string named(const std::string& name, const std::string& events) { return smf::meta(0, 0x03, name) + events; }

TEST(EmptyTrackHint, NamesTheTrackWithTheMostNotesAndTheCommand) {
    // The control byte 01 is shown as a question mark, and the name is cut after 32 characters,
    // which is why the hint ends it at "longer t".
    const std::string lead = named("Lead\x01voice, with a name longer than 32 bytes", smf::chord_track());
    const std::string bass = named("Bass", smf::melody_track());
    // Track 2 has 4 notes against 2 in track 1, so the hint must compare counts and not take the
    // first track with notes. Tracks 0 and 3 are empty.
    const std::string song = smf::file(1, {tempo_track(), bass, lead, tempo_track()});
    const std::string hint = "track 0 holds no notes; track 2 (\"Lead?voice, with a name longer t\") holds the "
                             "most (4 notes): try quellaro ";
    // Every hint also offers the tracker-style conversion, which picks the track itself.
    const std::string auto_song = ", or quellaro --auto song.mid song.txt to let it choose";
    struct Case {
        std::vector<std::string> args;
        Messages messages;
    };
    // The suggested command repeats the user's own with only the track changed: options left out
    // stay out, names with spaces are quoted, and a mode that was replaced appears as the one
    // used, so 9 becomes 0. Warnings about arguments come before the hint. Track 1 has notes and
    // gets none.
    const Case cases[] = {
        {{"song.mid", "song.txt"}, {hint + "song.mid song.txt 2" + auto_song}},
        {{"my song.mid", "out/song.txt", "0", "3", "48"},
         {hint + "\"my song.mid\" out/song.txt 2 3 48, or quellaro --auto \"my song.mid\" out/song.txt to let it choose"}},
        {{"song.mid", "song.txt", "0", "1"}, {hint + "song.mid song.txt 2 1" + auto_song}},
        {{"song.mid", "song.txt", "5", "9"},
         {"track 5 is past the last track (0 to 3); converting track 0", "mode 9 is outside 0 to 3; converting in mode 0",
          hint + "song.mid song.txt 2 0" + auto_song}},
        {{"song.mid", "song.txt", "3"},
         {"track 3 holds no notes; track 2 (\"Lead?voice, with a name longer t\") holds the most (4 notes): try "
          "quellaro song.mid song.txt 2" + auto_song}},
        {{"song.mid", "song.txt", "1"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert_messages(song, c.args), c.messages) << ::testing::PrintToString(c.args);
    }
}

TEST(EmptyTrackHint, OnlyWhenAnotherTrackHoldsNotes) {
    const std::string unnamed = smf::file(1, {tempo_track(), smf::melody_track()});
    // A track without a name is given by number alone, with no empty quotes or brackets after it.
    EXPECT_EQ(convert_messages(unnamed, {"a.mid", "b.txt"}),
              Messages{"track 0 holds no notes; track 1 holds the most (2 notes): try quellaro a.mid b.txt 1, or "
                       "quellaro --auto a.mid b.txt to let it choose"});
    // With no notes in any track there is nothing better to suggest, so nothing is said.
    EXPECT_TRUE(convert_messages(smf::file(1, {tempo_track(), tempo_track()}), {"a.mid", "b.txt"}).empty());
    // Notes that lie past the rows a module holds are notes all the same.
    const std::string late = smf::file(1, {smf::note_on(20000, 60) + smf::note_off(1, 60), smf::melody_track()});
    // The only note of track 0 starts at row 20000, past the 12240 a module holds. The cut is
    // reported, but the track does hold a note, so no hint may follow.
    const Messages late_messages = convert_messages(late, {"a.mid", "b.txt", "0", "2", "1"});
    ASSERT_EQ(late_messages.size(), 1u);
    // A result of 0 means the message begins with this text, not merely contains it.
    EXPECT_EQ(late_messages[0].find("the track takes 20001 rows"), 0u) << late_messages[0];
}

TEST(ConversionFailure, SaysWhatTheBytesAre) {
    // The header fills bytes 0 to 13, the first track chunk starts at byte 14 and the second at 14
    // + 8 + 3 = 25. The cut-off cases and the offsets in their messages are counted from this
    // layout.
    const std::string good = smf::file(1, {"abc", "defg"});
    // Cutting at 13 leaves 5 of the header's 6 field bytes, and cutting at 19 leaves 5 of the 8
    // bytes of id and length. Quote marks and backslashes are given in hex, like unprintable
    // bytes, so that quoted text stays unambiguous. A chunk with another id is stepped over and
    // not counted as a track, which is why the file with JUNK ends after 1 of its 3.
    const std::pair<std::string, std::string> cases[] = {
        {"", "cannot convert 'song.mid': not a MIDI file: it is empty"},
        {"MT", "cannot convert 'song.mid': not a MIDI file: it holds only 2 bytes, \"MT\""},
        {"RIFF....WAVE", "cannot convert 'song.mid': not a MIDI file: it starts with \"RIFF\", not \"MThd\""},
        {smf::bytes({0x00, 0x01, 'I', 'D'}) + "3", "cannot convert 'song.mid': not a MIDI file: it starts with 00 01 \"ID\", not \"MThd\""},
        {"\"\\ab", "cannot convert 'song.mid': not a MIDI file: it starts with 22 5C \"ab\", not \"MThd\""},
        {good.substr(0, 13),
         "cannot convert 'song.mid': damaged or truncated: the header chunk (\"MThd\") lacks 1 byte (of 6)"},
        {good.substr(0, 11),
         "cannot convert 'song.mid': damaged or truncated: the header chunk (\"MThd\") lacks 3 bytes (of 6)"},
        {smf::chunk("MThd", smf::be16(0) + smf::be16(0)) + smf::be16(96),
         "cannot convert 'song.mid': damaged: the header chunk's length is 4, below the 6 bytes of its fields"},
        {good.substr(0, 19),
         "cannot convert 'song.mid': damaged or truncated: chunk 1 after the header (\"MTrk\", track 0) at byte 14 lacks 3 bytes of "
         "its 8-byte id and length"},
        {good.substr(0, good.size() - 1),
         "cannot convert 'song.mid': damaged or truncated: chunk 2 after the header (\"MTrk\", track 1) at byte 25 lacks 1 byte (of 4)"},
        {smf::header(1, 3) + smf::track("a") + smf::chunk("JUNK", "b"),
         "cannot convert 'song.mid': damaged or truncated: the header announces 3 tracks but the file ends after 1 \"MTrk\" chunk"},
        {smf::header(0, 1) + "XF" + smf::bytes({0xFF}) + "H" + smf::be32(10),
         "cannot convert 'song.mid': damaged or truncated: chunk 1 after the header (\"XF\" FF \"H\") at byte 14 lacks 10 bytes (of "
         "10)"},
        {smf::header(1, 0), "cannot convert 'song.mid': no track: its header announces none"},
    };
    for (const auto& [bytes, message] : cases) {
        EXPECT_EQ(convert_messages(bytes, {"song.mid", "out.txt"}), Messages{message}) << message;
    }
}

// Each control character, 7F included, becomes one question mark, so a line break within a message
// cannot start a line without the prefix. Bytes of UTF-8 text pass unchanged.
TEST(Report, KeepsEachMessageOnOneLine) {
    std::ostringstream errors;
    report(errors, "a\nb\r\tc\x7F" u8"\u00e9");
    EXPECT_EQ(errors.str(), "quellaro: a?b??c?" u8"\u00e9" "\n");
}

TEST(PrintableText, DescribesBytesAndTrackNames) {
    // Printable runs are quoted and the bytes between them given in hex. A quote mark counts as
    // unprintable here, since it would end the run early.
    const std::pair<std::string, std::string> described[] = {
        {"RIFF", "\"RIFF\""},
        {smf::bytes({0x00, 'A', 0xFF, 0x7F}), "00 \"A\" FF 7F"},
        {"a\"b", "\"a\" 22 \"b\""},
        {"", ""},
    };
    for (const auto& [bytes, text] : described) EXPECT_EQ(describe_bytes(bytes), text) << text;
    // Works byte by byte, so the two UTF-8 bytes of the accented letter give two question marks
    // and the tab gives one, while space and tilde, the ends of printable ASCII, are kept.
    EXPECT_EQ(printable_ascii(u8"Caf\u00e9 \t~", 32), "Caf?? ?~");
    // The second argument is the most characters kept.
    EXPECT_EQ(printable_ascii("abcdef", 4), "abcd");
}

}  // namespace
}  // namespace quellaro
