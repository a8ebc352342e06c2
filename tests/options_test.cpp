/*
 * Checks how command lines become a CommandLine and how the program reacts to bad ones. The
 * earlier tests hand argument lists straight to uses_options, parse_options, parse_channels and
 * parse_tracks and inspect the result, with no file touched. The later ones go through run_args,
 * with paths in a scratch directory, and look at exit status, error text and the absence of an
 * output file. In both groups a refusal has to carry a message that names the cause.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "program_runs.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

namespace quellaro {
namespace {

// The parser expects the program's name as the first element, as in argv, so it is put in front
// here. The list is taken by value, so the insertion changes a copy and the caller's list stays as
// it was.
std::vector<std::string> command(std::vector<std::string> args) {
    args.insert(args.begin(), "quellaro");
    return args;
}

// The plain form takes negative numbers such as -1 and -0.5, so a single dash must not switch
// forms. The two-dash argument counts wherever it stands, before or after the files.
TEST(Options, OnlyArgumentsStartingWithTwoDashesSelectTheOptionForm) {
    EXPECT_FALSE(uses_options(command({"in.mid", "out.txt", "-1", "3", "-0.5"})));
    EXPECT_TRUE(uses_options(command({"in.mid", "out.txt", "--auto"})));
    EXPECT_TRUE(uses_options(command({"--list", "in.mid"})));
}

// Mixes "--name value" with "--name=value" and puts the input file between options, so the files
// must be collected in order from whatever the options leave over.
TEST(Options, ReadsEveryOptionInBothForms) {
    const CommandLine line = parse_options(command({"--track", "2", "in.mid", "--channels=1-3,5", "--rows-per-beat",
                                                    "6", "--speed=4", "--pattern-rows", "96", "--no-volume",
                                                    "--title", "Song of 1985", "--tempo=whole", "--instruments=one",
                                                    "out.txt"}));
    // A failed parse would make the checks below meaningless, so this one ends the test and prints
    // the parser's own message.
    ASSERT_EQ(line.command, Command::convert) << line.error;
    EXPECT_EQ(line.files, (std::vector<std::string>{"in.mid", "out.txt"}));
    EXPECT_EQ(line.options.track_choice, TrackChoice::listed);
    EXPECT_EQ(line.options.tracks, (std::vector<std::size_t>{2}));
    // Channel n is bit n-1: 1-3 set bits 0, 1 and 2, and 5 sets bit 4, which gives 0b10111.
    EXPECT_EQ(line.options.channels, 0b10111);
    EXPECT_EQ(line.options.rows_per_beat, 6u);
    EXPECT_EQ(line.options.speed, 4);
    EXPECT_EQ(line.options.pattern_rows, 96u);
    EXPECT_FALSE(line.options.volumes);
    EXPECT_EQ(line.options.title, "Song of 1985");
    EXPECT_EQ(line.options.tempo, TempoRule::whole);
    EXPECT_FALSE(line.options.instruments);
    EXPECT_TRUE(parse_options(command({"--instruments", "gm", "in.mid"})).options.instruments);
}

// With --auto, "auto" as a value is the same as not choosing: the track is left to the busiest
// rule and the speed stays unset.
TEST(Options, AutoLeavesEveryChoiceToTheSong) {
    const CommandLine line = parse_options(command({"--auto", "in.mid", "out.txt", "--track=auto", "--speed", "auto"}));
    ASSERT_EQ(line.command, Command::convert);
    EXPECT_EQ(line.options.track_choice, TrackChoice::busiest);
    // All four have to test false, as neither --auto nor "--speed auto" may store a number or a
    // title.
    EXPECT_FALSE(line.options.rows_per_beat || line.options.speed || line.options.pattern_rows ||
                 line.options.title);
    EXPECT_EQ(line.options.channels, kAllButDrums);
    EXPECT_TRUE(line.options.volumes);
    EXPECT_EQ(line.options.tempo, TempoRule::exact);
    EXPECT_TRUE(line.options.instruments);
}

// Without the "--", the name "--odd name.mid" would be read as an unknown option. The --auto in
// front of it still counts as an option.
TEST(Options, DoubleDashEndsTheOptions) {
    const CommandLine line = parse_options(command({"--auto", "--", "--odd name.mid", "out.txt"}));
    ASSERT_EQ(line.command, Command::convert);
    EXPECT_EQ(line.files, (std::vector<std::string>{"--odd name.mid", "out.txt"}));
}

// --help is honoured even after a file name, and --version needs no file at all.
TEST(Options, ListHelpAndVersion) {
    EXPECT_EQ(parse_options(command({"--list", "in.mid"})).command, Command::list);
    EXPECT_EQ(parse_options(command({"in.mid", "--help"})).command, Command::help);
    EXPECT_EQ(parse_options(command({"--version"})).command, Command::version);
}

// One command line to refuse, without the program's name, and a fragment of the message. A
// fragment leaves the rest of the wording free to change.
struct BadOptions {
    std::vector<std::string> args;
    const char* says;  // words the message must hold
};

TEST(Options, ErrorsSayWhatWasWrongAndWhatIsAllowed) {
    // Numeric limits are tried just outside the range, such as 0 and 49 for 1 to 48, or a title of
    // 33 characters for at most 32. The other rows cover trailing characters (2x), reversed ranges
    // (3-1), empty list items (1,,2), missing or unwanted values, and words that another option
    // would accept, such as auto for --tempo.
    const BadOptions cases[] = {
        {{"--frobnicate", "a.mid", "b.txt"}, "unknown option '--frobnicate'"},
        {{"--rows-per-beat", "0", "a.mid", "b.txt"}, "1 to 48"},
        {{"--rows-per-beat", "49", "a.mid", "b.txt"}, "1 to 48"},
        {{"--speed", "256", "a.mid", "b.txt"}, "1 to 255"},
        {{"--speed", "fast", "a.mid", "b.txt"}, "not 'fast'"},
        {{"--tempo", "auto", "a.mid", "b.txt"}, "--tempo takes exact or whole, not 'auto'"},
        {{"--pattern-rows", "257", "a.mid", "b.txt"}, "1 to 256"},
        {{"--pattern-rows", "auto", "a.mid", "b.txt"}, "1 to 256"},
        {{"--track", "-1", "a.mid", "b.txt"}, "track number"},
        {{"--track", "2x", "a.mid", "b.txt"}, "track number"},
        {{"--channels", "0", "a.mid", "b.txt"}, "1 to 16"},
        {{"--channels", "3-1", "a.mid", "b.txt"}, "1 to 16"},
        {{"--channels", "1,,2", "a.mid", "b.txt"}, "1 to 16"},
        {{"--channels", "17", "a.mid", "b.txt"}, "1 to 16"},
        {{"--title", std::string(33, 'x'), "a.mid", "b.txt"}, "at most 32"},
        {{"--title", "tab\there", "a.mid", "b.txt"}, "printable ASCII"},
        {{"--no-volume=yes", "a.mid", "b.txt"}, "takes no value"},
        {{"a.mid", "b.txt", "--speed"}, "needs a value"},
        {{"--auto", "--"}, "a conversion takes a MIDI file"},
        {{"--list", "a.mid", "b.mid"}, "one MIDI file"},
        {{"--list", "--track", "1", "a.mid"}, "no other option"},
        {{"--tracks", "1,", "a.mid", "b.txt"}, "like 1,3-5"},
        {{"--tracks", "5-2", "a.mid", "b.txt"}, "like 1,3-5"},
        {{"--tracks", "65536", "a.mid", "b.txt"}, "like 1,3-5"},
        {{"--tracks", "some", "a.mid", "b.txt"}, "all, or track numbers"},
        {{"--melody", "auto", "a.mid", "b.txt"}, "a track number"},
        {{"--voices", "highest", "a.mid", "b.txt"}, "parts or lowest"},
        {{"--instruments", "gs", "a.mid", "b.txt"}, "gm or one"},
    };
    for (const BadOptions& bad : cases) {
        const CommandLine line = parse_options(command(bad.args));
        // The failure text reads args[0] and args[1], so each row of the table needs at least two
        // arguments.
        EXPECT_EQ(line.command, Command::error) << bad.args[0] << ' ' << bad.args[1];
        EXPECT_NE(line.error.find(bad.says), std::string::npos) << line.error;
    }
}

// The mask has channel 1 in bit 0 and channel 16 in bit 15, so "16,1" gives 0x8000 + 0x0001 =
// 0x8001 whatever the order. A range with equal ends is a single channel.
TEST(Options, ChannelListsAndRanges) {
    EXPECT_EQ(parse_channels("1-9,11-16"), kAllButDrums);
    EXPECT_EQ(parse_channels("10"), 1u << 9);
    EXPECT_EQ(parse_channels("16,1"), 0x8001);
    EXPECT_EQ(parse_channels("4-4"), 1u << 3);
    // A refused list gives a result that tests false. Spaces are not skipped, and a range needs
    // both of its ends.
    for (const char* bad : {"", ",", "1-", "-3", "1-2-3", " 1", "1 ", "a"}) EXPECT_FALSE(parse_channels(bad)) << bad;
}

TEST(Options, TrackListsAndTheTrackChoices) {
    // The result is sorted and free of duplicates: 3-5,1,4 names track 4 twice but yields 1, 3, 4,
    // 5. Tracks count from 0, unlike channels.
    EXPECT_EQ(parse_tracks("3-5,1,4"), (std::vector<std::size_t>{1, 3, 4, 5}));
    EXPECT_EQ(parse_tracks("0"), (std::vector<std::size_t>{0}));
    for (const char* bad : {"", "-1", "1-", "a", "1;2"}) EXPECT_FALSE(parse_tracks(bad)) << bad;
    // Only the listed choice fills the track list, and --track 3 is simply a list of one. For
    // song, all and busiest the list must stay empty.
    const struct {
        std::vector<std::string> args;
        TrackChoice choice;
        std::vector<std::size_t> tracks;
    } cases[] = {
        {{"--auto"}, TrackChoice::song, {}},
        {{"--tracks", "all"}, TrackChoice::all, {}},
        {{"--tracks=2,0"}, TrackChoice::listed, {0, 2}},
        {{"--track", "3"}, TrackChoice::listed, {3}},
        {{"--track", "auto"}, TrackChoice::busiest, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"a.mid", "b.txt"});
        const CommandLine line = parse_options(command(args));
        ASSERT_EQ(line.command, Command::convert) << line.error;
        EXPECT_EQ(line.options.track_choice, c.choice) << c.args[0];
        EXPECT_EQ(line.options.tracks, c.tracks) << c.args[0];
    }
}

using program_runs::Outcome;
using program_runs::run_args;

// No a.mid is written, so the complaint about the speed has to come from the arguments alone.
TEST(Options, AnOptionErrorIsOneLineOnStandardErrorThenTheUsage) {
    testing_files::ScratchDir dir;
    const Outcome outcome = run_args({"--speed", "0", dir.file("a.mid").u8string(), dir.file("b.txt").u8string()});
    EXPECT_EQ(outcome.status, kExitFailure);
    // rfind with position 0 can match only at the very start, so this tests that the message
    // begins with these words.
    EXPECT_EQ(outcome.errors.rfind("quellaro: --speed takes a number from 1 to 255", 0), 0u) << outcome.errors;
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1);
    EXPECT_NE(outcome.console.find("--list"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.txt")));
}

// Choices of tracks that the file shows wrong: one line on stderr, no module.
TEST(Options, TrackChoicesTheFileRefuses) {
    // Each file below has two tracks, so 0 and 1 are the valid numbers. Rows ending in a newline
    // hold the end of the message as well, the others a fragment. The --bass 3 row names no
    // tracks, and its message shows that both (0-1) were taken.
    const struct {
        std::uint16_t format;
        std::vector<std::string> options;
        const char* says;
    } cases[] = {
        {2, {"--tracks", "0,1"}, "quellaro: the tracks of a format 2 file are separate songs, not parts played "
                                 "together: take one of them (0 to 1) with --track\n"},
        {2, {"--tracks", "all"}, "separate songs"},
        {1, {"--tracks", "1,7"}, "quellaro: track 7 is past the last track (0 to 1)\n"},
        {1, {"--tracks", "1", "--melody", "0"}, "quellaro: --melody 0 is not one of the tracks taken (1)\n"},
        {1, {"--bass", "3"}, "--bass 3 is not one of the tracks taken (0-1)"},
        {1, {"--melody", "1", "--bass", "1"}, "--melody and --bass name the same track (1)"},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case keeps an output file left by one case from failing the
        // next.
        testing_files::ScratchDir dir;
        testing_files::write_bytes(dir.file("a.mid"), smf::file(c.format, {smf::melody_track(), smf::melody_track()}));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir.file("a.mid").u8string(), dir.file("b.txt").u8string()});
        const Outcome outcome = run_args(args);
        EXPECT_EQ(outcome.status, kExitFailure) << c.says;
        EXPECT_NE(outcome.errors.find(c.says), std::string::npos) << outcome.errors;
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
        EXPECT_FALSE(std::filesystem::exists(dir.file("b.txt")));
    }
}

// The trailing "1" would be a track number in the plain form. Once --auto selects the option form
// it is refused and quoted in the message, not silently dropped.
TEST(Options, ThePlainFormsNumbersDoNotCombineWithOptions) {
    testing_files::ScratchDir dir;
    testing_files::write_bytes(dir.file("a.mid"), smf::file(0, {smf::melody_track()}));
    const Outcome outcome =
        run_args({"--auto", dir.file("a.mid").u8string(), dir.file("b.txt").u8string(), "1"});
    EXPECT_EQ(outcome.status, kExitFailure);
    EXPECT_EQ(outcome.errors, "quellaro: options do not combine with the plain form's track, mode and quantizer ('1')\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.txt")));
}

TEST(Options, ATrackPastTheLastIsAnError) {
    testing_files::ScratchDir dir;
    // Two tracks are numbered 0 and 1, which makes 2 the first number past the end.
    testing_files::write_bytes(dir.file("a.mid"), smf::file(1, {smf::end_of_track(), smf::melody_track()}));
    const Outcome outcome = run_args({"--track", "2", dir.file("a.mid").u8string(), dir.file("b.txt").u8string()});
    EXPECT_EQ(outcome.status, kExitFailure);
    EXPECT_EQ(outcome.errors, "quellaro: track 2 is past the last track (0 to 1)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.txt")));
}

}  // namespace
}  // namespace quellaro
