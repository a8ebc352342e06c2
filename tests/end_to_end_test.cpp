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

struct Result {
    int status;
    std::string console;
};

std::string quoted(const std::string& text) { return '"' + text + '"'; }

// Runs a shell command given in UTF-8; returns the program's exit status.
int run_command(const std::string& command) {
#ifdef _WIN32
    // cmd.exe drops the outer quotes of a command line that starts with one.
    return _wsystem(std::filesystem::u8path(quoted(command)).wstring().c_str());
#else
    const int result = std::system(command.c_str());
    return WIFEXITED(result) ? WEXITSTATUS(result) : -1;
#endif
}

// Runs the converter with `args` (UTF-8), its console going to a file in `dir`.
Result run_quellaro(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::string command = quoted(std::filesystem::path(QUELLARO_EXE).make_preferred().u8string());
    for (const std::string& arg : args) command += ' ' + quoted(arg);
    const auto console = dir.file("console.txt");
    command += " > " + quoted(console.u8string());
    const int status = run_command(command);
    return {status, read_bytes(console)};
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
}

TEST(EndToEnd, RunningStatusWithVelocityZeroNoteOffs) {
    ScratchDir dir;
    const auto in = dir.file("running.mid");
    const auto out = dir.file("running.txt");
    write_bytes(in, fixtures::running_status());
    const Result result = run_quellaro(dir, {in.u8string(), out.u8string(), "1"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, expected::kIntro + expected::report(1, 2, 1, 0, 96, 2));
    EXPECT_EQ(read_bytes(out), expected::kMelodyModule);
}

TEST(EndToEnd, FailuresExitWithOne) {
    ScratchDir dir;
    write_bytes(dir.file("text.mid"), "not a midi file");
    const auto out = dir.file("out.txt");
    const Result arguments = run_quellaro(dir, {"only-one"});
    EXPECT_EQ(arguments.status, 1);
    EXPECT_EQ(arguments.console, expected::kIntro + "Too many or too less arguments. Exit now...\r\n");
    const Result not_midi = run_quellaro(dir, {dir.file("text.mid").u8string(), out.u8string()});
    EXPECT_EQ(not_midi.status, 1);
    EXPECT_EQ(not_midi.console, expected::kIntro + "File not read or not MIDI. Exit now...\r\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(EndToEnd, HelpExitsWithZero) {
    ScratchDir dir;
    const Result help = run_quellaro(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.console.rfind(expected::kIntro, 0), 0u);
    EXPECT_NE(help.console.find("--auto"), std::string::npos);
}

TEST(EndToEnd, FileNamesInAnyScript) {
    ScratchDir dir;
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
