// Runs the real executable on small MIDI files and compares its console
// output, exit status and module file byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_text.hpp"
#include "fixtures.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <sys/wait.h>
#endif

namespace {

using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

// Builds small MIDI files in a scratch folder, converts them by running the executable through the
// shell, and compares what the process leaves behind. run_quellaro quotes the arguments, redirects
// both output streams to files in that folder and waits for the exit; the files are read into a
// Result after that, when nothing writes to them. A second run in the same folder overwrites the
// two capture files, which is harmless because a Result holds their text and not their paths.
// Tests share no state, since each makes its own ScratchDir.
struct Result {
    int status;
    std::string console;
    std::string errors;
};

// Standard error is a text stream: the C runtime of Windows writes its LF as CR LF.
#ifdef _WIN32
const std::string kErrorLineEnd = "\r\n";
#else
const std::string kErrorLineEnd = "\n";
#endif

// Keeps a path with spaces as one shell argument. Nothing inside the text is escaped, so it must
// not hold a double quote itself.
std::string quoted(const std::string& text) { return '"' + text + '"'; }

// Runs a shell command given in UTF-8; returns the program's exit status.
int run_command(const std::string& command) {
#ifdef _WIN32
    // cmd.exe drops the outer quotes of a command line that starts with one.
    return _wsystem(std::filesystem::u8path(quoted(command)).wstring().c_str());
#else
    const int result = std::system(command.c_str());
    // On POSIX, std::system returns a wait status, not an exit code, so it has to be unpacked. The
    // -1 lies outside the exit codes 0 to 255 and so matches no status a test expects.
    return WIFEXITED(result) ? WEXITSTATUS(result) : -1;
#endif
}

// Runs the converter with `args` (UTF-8), its console and standard error
// going to files in `dir`.
Result run_quellaro(const ScratchDir& dir, const std::vector<std::string>& args) {
    // make_preferred turns slashes into backslashes on Windows, where cmd.exe may take what
    // follows a slash in a program name for an option.
    std::string command = quoted(std::filesystem::path(QUELLARO_EXE).make_preferred().u8string());
    for (const std::string& arg : args) command += ' ' + quoted(arg);
    const auto console = dir.file("console.txt");
    const auto errors = dir.file("errors.txt");
    command += " > " + quoted(console.u8string()) + " 2> " + quoted(errors.u8string());
    const int status = run_command(command);
    return {status, read_bytes(console), read_bytes(errors)};
}

TEST(EndToEnd, ConvertsTheMelody) {
    ScratchDir dir;
    const auto in = dir.file("melody.mid");
    const auto out = dir.file("melody.txt");
    write_bytes(in, smf::file(0, {smf::melody_track()}));
    const Result result = run_quellaro(dir, {in.u8string(), out.u8string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, expected::kIntro + expected::report(0, 1, 0, 0, 96, 2));
    EXPECT_EQ(read_bytes(out), expected::kMelodyModule);
    EXPECT_EQ(result.errors, "");
}

TEST(EndToEnd, RunningStatusWithVelocityZeroNoteOffs) {
    ScratchDir dir;
    const auto in = dir.file("running.mid");
    const auto out = dir.file("running.txt");
    write_bytes(in, fixtures::running_status());
    // Track 1 has to be asked for: track 0 of this file holds just the tempo.
    const Result result = run_quellaro(dir, {in.u8string(), out.u8string(), "1"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, expected::kIntro + expected::report(1, 2, 1, 0, 96, 2));
    EXPECT_EQ(read_bytes(out), expected::kMelodyModule);
}

TEST(EndToEnd, FailuresExitWithOne) {
    ScratchDir dir;
    // The reader judges the first four bytes, so the error below quotes "not " with its trailing
    // space.
    write_bytes(dir.file("text.mid"), "not a midi file");
    const auto out = dir.file("out.txt");
    const Result arguments = run_quellaro(dir, {"only-one"});
    EXPECT_EQ(arguments.status, 1);
    EXPECT_EQ(arguments.console, expected::kIntro + "Too many or too less arguments. Exit now...\r\n");
    const Result not_midi = run_quellaro(dir, {dir.file("text.mid").u8string(), out.u8string()});
    EXPECT_EQ(not_midi.status, 1);
    EXPECT_EQ(not_midi.console, expected::kIntro + "File not read or not MIDI. Exit now...\r\n");
    EXPECT_EQ(not_midi.errors, "quellaro: cannot convert '" + dir.file("text.mid").u8string() +
                                   "': not a MIDI file: it starts with \"not \", not \"MThd\"" + kErrorLineEnd);
    // Neither failed run may leave an output file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(EndToEnd, WarningsGoToStandardErrorAndTheRunStillSucceeds) {
    ScratchDir dir;
    const auto in = dir.file("two.mid");
    const auto out = dir.file("two.txt");
    write_bytes(in, smf::file(1, {smf::end_of_track(), smf::melody_track()}));
    // Track 7 and mode 5 are both out of range for a file of two tracks, so each falls back to 0
    // with a warning of its own. Track 0 has no notes, which brings the third message, the hint.
    const Result result = run_quellaro(dir, {in.u8string(), out.u8string(), "7", "5"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, expected::kIntro + expected::report(1, 2, 0, 0, 65536, 0));
    EXPECT_TRUE(std::filesystem::exists(out));
    const std::string hint = "quellaro: track 0 holds no notes; track 1 holds the most (2 notes): try quellaro ";
    // The hint goes on with a command line, so just its start and end are compared. Without the
    // hint, find returns npos, substr yields the whole text and the comparison shows it.
    EXPECT_EQ(result.errors.substr(0, result.errors.find(hint)),
              "quellaro: track 7 is past the last track (0 to 1); converting track 0" + kErrorLineEnd +
                  "quellaro: mode 5 is outside 0 to 3; converting in mode 0" + kErrorLineEnd);
    const std::string command_end = " to let it choose" + kErrorLineEnd;
    // Stops the test on a shorter text, where the size subtraction below would wrap around.
    ASSERT_GE(result.errors.size(), command_end.size());
    EXPECT_NE(result.errors.find(hint), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.substr(result.errors.size() - command_end.size()), command_end) << result.errors;
}

TEST(EndToEnd, HelpExitsWithZero) {
    ScratchDir dir;
    const Result help = run_quellaro(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // Help prints the first line of the intro and then its own text in place of the usual usage
    // lines.
    const std::string banner = expected::kIntro.substr(0, expected::kIntro.find('\n') + 1);
    EXPECT_EQ(help.console.rfind(banner + "On Windows, drop MIDI files on quellaro.exe. Or type:\r\n", 0), 0u);
    EXPECT_NE(help.console.find("--auto"), std::string::npos);
}

TEST(EndToEnd, FileNamesInAnyScript) {
    ScratchDir dir;
    // The last name lies outside the 16-bit range, so it takes a surrogate pair in a Windows path,
    // and it holds a space.
    for (const char* name : {u8"мелодия", u8"メロディー", u8"\U0001F3B5 song"}) {
        const auto in = std::filesystem::u8path(dir.path().u8string() + "/" + name + ".mid");
        const auto out = std::filesystem::u8path(dir.path().u8string() + "/" + name + ".txt");
        write_bytes(in, smf::file(0, {smf::melody_track()}));
        const Result result = run_quellaro(dir, {in.u8string(), out.u8string()});
        EXPECT_EQ(result.status, 0) << name;
        EXPECT_EQ(result.console, expected::kIntro + expected::report(0, 1, 0, 0, 96, 2)) << name;
        EXPECT_EQ(read_bytes(out), expected::kMelodyModule) << name;
    }
}

}  // namespace
