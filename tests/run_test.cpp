/*
 * Checks the converter through its command line and through its in-memory conversion, by console
 * text, exit status and the bytes left on disk. The Run tests pass arguments to run_args and,
 * where a conversion needs an input, first write one built by smf into a ScratchDir. The Convert
 * tests use no files: convert_report hands the bytes to convert and returns the console text.
 * Expected consoles are put together from expected::kIntro and expected::report, whose numbers
 * stand for type, tracks, track used, mode used, quantizer and rows, in that order.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "expected_text.hpp"
#include "program_runs.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

namespace quellaro {
namespace {

using program_runs::Outcome;
using program_runs::run_args;
using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

// Track 0 holds nothing but its end and track 1 holds the melody, so a report shows which one was
// used: track 0 gives no rows, track 1 has 192 ticks of notes.
const std::string kTwoTracks = smf::file(1, {smf::end_of_track(), smf::melody_track()});

// The console lines of an in-memory conversion of `bytes`.
std::string convert_report(const std::string& bytes, const Settings& settings) {
    // What convert writes to `errors` is dropped here, so tests on this helper say nothing about
    // diagnostics.
    std::ostringstream console;
    std::ostringstream errors;
    convert(bytes, settings, console, errors);
    return console.str();
}

TEST(Run, WrongArgumentCount) {
    const std::string message = expected::kIntro + "Too many or too less arguments. Exit now...\r\n";
    // None, one and six arguments are refused; two to five are what the plain form takes, its last
    // three being optional.
    EXPECT_EQ(run_args({}).console, message);
    EXPECT_EQ(run_args({}).status, kExitFailure);
    EXPECT_EQ(run_args({"in.mid"}).console, message);
    EXPECT_EQ(run_args({"a", "b", "c", "d", "e", "f"}).console, message);
    EXPECT_EQ(run_args({"a", "b", "c", "d", "e", "f"}).status, kExitFailure);
}

TEST(Run, HelpAndVersion) {
    for (const char* help : {"-h", "--help"}) {
        const Outcome outcome = run_args({help});
        EXPECT_EQ(outcome.status, kExitSuccess);
        // The help shows the drop and the one-song form first, the plain form among the others, then every option.
        const std::string banner = expected::kIntro.substr(0, expected::kIntro.find('\n') + 1);
        // rfind with position 0 can match only at the start, so a result of 0 means the help
        // begins with this text.
        EXPECT_EQ(outcome.console.rfind(banner + "On Windows, drop MIDI files on quellaro.exe. Or type:\r\n"
                                        "  quellaro song.mid ", 0), 0u) << outcome.console;
        EXPECT_NE(outcome.console.find("  quellaro in.mid out.txt [track [mode [quantizer]]]\r\n"), std::string::npos);
        for (const char* option : {"--list", "--auto", "--track", "--channels", "--rows-per-beat", "--speed",
                                   "--pattern-rows", "--no-volume", "--title"}) {
            EXPECT_NE(outcome.console.find(option), std::string::npos) << option;
        }
    }
    const Outcome version = run_args({"--version"});
    EXPECT_EQ(version.status, kExitSuccess);
    EXPECT_EQ(version.console, "Quellaro 1.0 - MIDI to Vortex Tracker II text module converter\r\n");
}

TEST(Run, ConvertsTheMelodyWithDefaults) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), smf::file(0, {smf::melody_track()}));
    const Outcome outcome = run_args({dir.file("in.mid").u8string(), dir.file("out.txt").u8string()});
    EXPECT_EQ(outcome.status, kExitSuccess);
    // Two notes of 96 ticks each settle the quantizer at 96, which gives 192 / 96 = 2 rows.
    EXPECT_EQ(outcome.console, expected::kIntro + expected::report(0, 1, 0, 0, 96, 2));
    EXPECT_EQ(read_bytes(dir.file("out.txt")), expected::kMelodyModule);
}

TEST(Run, InputThatCannotBeConvertedLeavesNoOutput) {
    ScratchDir dir;
    write_bytes(dir.file("text.mid"), "just some text\n");
    // The file ends in the four bytes of the end-of-track event; without the last three, the MTrk
    // length promises more than is there.
    write_bytes(dir.file("cut.mid"), kTwoTracks.substr(0, kTwoTracks.size() - 3));
    write_bytes(dir.file("empty.mid"), smf::header(1, 0));
    const std::string not_midi = expected::kIntro + "File not read or not MIDI. Exit now...\r\n";
    // The file with a header and no tracks gets four report lines before its refusal, since its
    // type and track count are known by then. The others fail before a report line is said.
    const std::pair<std::string, std::string> cases[] = {
        {"missing.mid", not_midi},
        {"text.mid", not_midi},
        {"", not_midi},
        {"cut.mid", expected::kIntro + "File damaged or truncated. Exit now...\r\n"},
        {"empty.mid", expected::kIntro + "MIDI Type=1\r\nTrack Max=0\r\nTrack Use=0\r\nMode Use=0\r\n"
                                          "No track in file. Exit now...\r\n"},
    };
    for (const auto& [input, console] : cases) {
        const Outcome outcome = run_args({dir.file(input).u8string(), dir.file("out.txt").u8string()});
        EXPECT_EQ(outcome.status, kExitFailure) << input;
        EXPECT_EQ(outcome.console, console) << input;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt"))) << input;
    }
    const Outcome folder = run_args({dir.path().u8string(), dir.file("out.txt").u8string()});
    EXPECT_EQ(folder.console, not_midi);
}

TEST(Run, OutputThatCannotBeWritten) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), kTwoTracks);
    // The report comes before the save, so a failed save still shows all of it. Track 0 is used by
    // default and is empty: no rows, and 65536 as the quantizer when none is given.
    const std::string failed = expected::kIntro + expected::report(1, 2, 0, 0, 65536, 0) +
                               "File not written. Exit now...\r\n";
    // The first output is an existing folder, the second lies in a folder that does not exist.
    for (const auto& output : {dir.path(), dir.file("missing") / "out.txt"}) {
        const Outcome outcome = run_args({dir.file("in.mid").u8string(), output.u8string()});
        EXPECT_EQ(outcome.status, kExitFailure) << output;
        EXPECT_EQ(outcome.console, failed) << output;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

#ifdef __linux__
TEST(Run, OutputOnADeviceThatRefusesWritesIsReportedAndKept) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), kTwoTracks);
    // /dev/full can be opened, but writes to it fail as if the disk were full, so the error shows
    // only once data is written. Under /proc the file cannot even be created.
    const Outcome full = run_args({dir.file("in.mid").u8string(), "/dev/full"});
    EXPECT_EQ(full.status, kExitFailure);
    EXPECT_NE(full.console.find("File not written. Exit now...\r\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    const Outcome proc = run_args({dir.file("in.mid").u8string(), "/proc/quellaro-out.txt"});
    EXPECT_EQ(proc.status, kExitFailure);
    EXPECT_NE(proc.console.find("File not written. Exit now...\r\n"), std::string::npos);
}
#endif

// A song named twice is two MIDI files: a batch, the module beside the song;
// the plain form, given the numbers, keeps the song rather than replace it.
TEST(Run, ASongNamedAsItsOwnOutputIsKept) {
    ScratchDir dir;
    const std::string song = smf::file(0, {smf::melody_track()});
    write_bytes(dir.file("song"), song);
    const Outcome batch = run_args({dir.file("song").u8string(), dir.file("song").u8string()});
    EXPECT_EQ(batch.status, kExitSuccess);
    EXPECT_EQ(read_bytes(dir.file("song")), song);
    EXPECT_NE(read_bytes(dir.file("song.txt")).rfind("[Module]", 0), std::string::npos);
    // The third argument makes this the plain form, where the second name is the output.
    const Outcome plain = run_args({dir.file("song").u8string(), dir.file("song").u8string(), "0"});
    EXPECT_EQ(plain.status, kExitFailure);
    // No report stands before the message, unlike a save that fails after converting: the clash is
    // found before anything is reported.
    EXPECT_EQ(plain.console, expected::kIntro + "File not written. Exit now...\r\n");
    EXPECT_EQ(read_bytes(dir.file("song")), song);
}

TEST(Convert, SettlesTrackAndMode) {
    struct Case {
        std::int32_t track, mode, track_use, mode_use;
    };
    // With two tracks, 0 and 1 are valid; 2, 7 and -1 fall back to track 0. Mode 3 is kept, while
    // 5 and -1 fall back to mode 0.
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 0, 1, 0}, {7, 0, 0, 0}, {2, 0, 0, 0}, {-1, 0, 0, 0}, {0, 3, 0, 3}, {0, 5, 0, 0}, {0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string console = convert_report(kTwoTracks, {c.track, c.mode, 1.0f});
        EXPECT_NE(console.find("Track Use=" + std::to_string(c.track_use) + "\r\nMode Use=" +
                               std::to_string(c.mode_use) + "\r\n"),
                  std::string::npos)
            << c.track << ' ' << c.mode;
    }
}

TEST(Run, NumericArgumentsWrapAsTheyAlwaysHave) {
    ScratchDir dir;
    write_bytes(dir.file("in.mid"), kTwoTracks);
    const std::string in = dir.file("in.mid").u8string();
    const std::string out = dir.file("out.txt").u8string();
    // Integers wrap at 32 bits: -4294967295 + 4294967296 = 1 for the track and -4294967293 +
    // 4294967296 = 3 for the mode. The quantizer 0.5 ends up as 1, so the melody's 192 ticks give
    // 192 rows.
    const Outcome wrapped = run_args({in, out, "-4294967295", "-4294967293", "0.5"});
    EXPECT_EQ(wrapped.console, expected::kIntro + expected::report(1, 2, 1, 3, 1, 192));
    const Outcome text = run_args({in, out, "one", "two", "three"});
    EXPECT_EQ(text.console, expected::kIntro + expected::report(1, 2, 0, 0, 1, 0));
    // Reading stops at the "x", so "0x1" is track 0, the empty one, and there are no rows.
    const Outcome hex_track = run_args({in, out, "0x1", "2", "48"});
    EXPECT_EQ(hex_track.console, expected::kIntro + expected::report(1, 2, 0, 2, 48, 0));
}

TEST(Convert, ReportsTheFullRowCountOfHugeTracks) {
    // 2^28 - 1 is the longest delta that four variable-length bytes hold. Two such notes last 2 *
    // 268435455 = 536870910 ticks, one row each at quantizer 1; a float would round that count to
    // 536870912.
    const std::string track = smf::note_on(0, 60) + smf::note_off((1u << 28) - 1, 60) + smf::note_on(0, 62) +
                              smf::note_off((1u << 28) - 1, 62);
    const std::string console = convert_report(smf::file(0, {track}), {0, 2, 1.0f});
    EXPECT_NE(console.find("Quantizer=1\r\nOut Note=536870910\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quellaro
