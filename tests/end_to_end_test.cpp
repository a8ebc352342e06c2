// Runs the real executable on small MIDI files and compares its console
// output, exit status and module file byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "expected_text.hpp"
#include "fixtures.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

#ifndef _WIN32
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

int exit_status(int system_result) {
#ifdef _WIN32
    return system_result;
#else
    return WIFEXITED(system_result) ? WEXITSTATUS(system_result) : -1;
#endif
}

Result run_quellaro(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::string command = quoted(QUELLARO_EXE);
    for (const std::string& arg : args) command += ' ' + quoted(arg);
    const auto console = dir.file("console.txt");
    command += " > " + quoted(console.string());
    const int status = exit_status(std::system(command.c_str()));
    return {status, read_bytes(console)};
}

TEST(EndToEnd, ConvertsTheMelody) {
    ScratchDir dir;
    const auto in = dir.file("melody.mid");
    const auto out = dir.file("melody.txt");
    write_bytes(in, smf::file(0, {smf::melody_track()}));
    const Result result = run_quellaro(dir, {in.string(), out.string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, expected::kIntro + expected::report(0, 1, 0, 0, 96, 2));
    EXPECT_EQ(read_bytes(out), expected::kMelodyModule);
}

TEST(EndToEnd, RunningStatusWithVelocityZeroNoteOffs) {
    ScratchDir dir;
    const auto in = dir.file("running.mid");
    const auto out = dir.file("running.txt");
    write_bytes(in, fixtures::running_status());
    const Result result = run_quellaro(dir, {in.string(), out.string(), "1"});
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
    const Result not_midi = run_quellaro(dir, {dir.file("text.mid").string(), out.string()});
    EXPECT_EQ(not_midi.status, 1);
    EXPECT_EQ(not_midi.console, expected::kIntro + "File not read or not MIDI. Exit now...");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(EndToEnd, HelpExitsWithZero) {
    ScratchDir dir;
    const Result help = run_quellaro(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.console, expected::kIntro);
}

}  // namespace
