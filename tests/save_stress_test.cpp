// Saving under faults that take many tries to meet: conversions killed at
// random moments while they replace a module, and many conversions into one
// path at once. Every try must leave the path holding one whole module, the
// older one or a new one, as the module checker and a byte comparison decide.
// Real processes of the real executable; `ctest -L stress` runs these alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "checks/module_checker.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

constexpr int kKillTries = 300;
constexpr int kTimingRuns = 5;
constexpr int kConcurrentConversions = 50;
constexpr int kConcurrentRounds = 10;
constexpr int kFullModuleRows = 48 * 255;
constexpr int kRowsPastAFullModule = 13000;

// `rows` one-tick rows, each a new note counted up from `first_note`: with
// more rows than a module holds, the module is full (about 600 KB).
std::string long_song(int first_note, int rows = kRowsPastAFullModule) {
    std::string track;
    for (int row = 0; row < rows; ++row) {
        const int note = first_note + row % 24;
        track += smf::note_on(0, note) + smf::note_off(1, note);
    }
    return smf::file(0, {track + smf::end_of_track()});
}

// The children wait on the read end until the parent closes the write end,
// so that many of them start converting at the same moment.
struct Gate {
    int read_end = -1;
    int write_end = -1;
};

// Neither end passes on to the converter.
Gate open_gate() {
    int ends[2];
    if (pipe(ends) != 0) return {};
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return {ends[0], ends[1]};
}

// Starts the converter on `input` and `output` with its console discarded,
// once `gate` opens when there is one.
pid_t start_conversion(const fs::path& input, const fs::path& output, const Gate* gate = nullptr) {
    std::string program = QUELLARO_EXE;
    std::string in = input.string();
    std::string out = output.string();
    char* argv[] = {program.data(), in.data(), out.data(), nullptr};
    const pid_t child = fork();
    if (child != 0) return child;
    if (gate != nullptr) {
        close(gate->write_end);
        char byte = 0;
        while (read(gate->read_end, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execv(program.c_str(), argv);
    _exit(127);
}

// The child's exit status; -1 when a signal ended it.
int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string convert_once(const fs::path& input, const fs::path& output) {
    const pid_t child = start_conversion(input, output);
    EXPECT_GT(child, 0);
    EXPECT_EQ(wait_for(child), 0) << input;
    return read_bytes(output);
}

// Removes the temporary files that saves into `output` left beside it and
// says how many there were.
int remove_leftovers(const fs::path& output) {
    const std::string prefix = "." + output.filename().string() + ".";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(output.parent_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        fs::remove(entry.path());
        ++count;
    }
    return count;
}

bool is_whole_module(const std::string& text) { return checks::check_module(text).empty(); }

struct Tally {
    int old_module = 0;
    int new_module = 0;
    int partial = 0;  // anything but one of the expected modules, whole
    int leftovers = 0;
};

std::chrono::microseconds median_run_time(const fs::path& input, const fs::path& output) {
    std::vector<std::chrono::microseconds> times;
    for (int run = 0; run < kTimingRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        convert_once(input, output);
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

TEST(SaveStress, AKilledConversionLeavesTheOldOrTheNewModuleWhole) {
    ScratchDir dir;
    const fs::path song = dir.file("song.mid");
    const fs::path output = dir.file("out.txt");
    write_bytes(dir.file("short.mid"), smf::file(0, {smf::melody_track()}));
    write_bytes(song, long_song(36));
    const std::string old_module = convert_once(dir.file("short.mid"), dir.file("old.txt"));
    const std::string new_module = convert_once(song, dir.file("new.txt"));
    ASSERT_TRUE(is_whole_module(old_module));
    ASSERT_TRUE(is_whole_module(new_module));
    ASSERT_NE(old_module, new_module);

    // Kill moments spread over a whole run, from its start to past its end.
    const auto run_time = median_run_time(song, dir.file("timing.txt"));
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> moment(0, run_time.count() * 3 / 2);
    Tally tally;
    for (int attempt = 0; attempt < kKillTries; ++attempt) {
        write_bytes(output, old_module);
        const pid_t child = start_conversion(song, output);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(child, SIGKILL);
        wait_for(child);
        const std::string held = read_bytes(output);
        if (held == old_module && is_whole_module(held)) ++tally.old_module;
        else if (held == new_module && is_whole_module(held)) ++tally.new_module;
        else ++tally.partial;
        tally.leftovers += remove_leftovers(output);
    }
    std::cout << "killed conversions: " << kKillTries << " tries (a run takes " << run_time.count() << " us): old module "
              << tally.old_module << ", new module " << tally.new_module << ", partial " << tally.partial
              << ", left a temporary file " << tally.leftovers << '\n';
    RecordProperty("old_module", tally.old_module);
    RecordProperty("new_module", tally.new_module);
    RecordProperty("leftover_temporary_files", tally.leftovers);
    EXPECT_EQ(tally.partial, 0);
}

TEST(SaveStress, ConversionsIntoOnePathAtOnceLeaveOneWholeModule) {
    ScratchDir dir;
    const fs::path output = dir.file("out.txt");
    std::vector<fs::path> songs;
    std::vector<std::string> modules;
    for (int i = 0; i < kConcurrentConversions; ++i) {
        songs.push_back(dir.file("song" + std::to_string(i) + ".mid"));
        // Modules of different lengths, so that a short one written over a longer one shows.
        write_bytes(songs.back(), long_song(24 + i, kFullModuleRows - 40 * i));
        modules.push_back(convert_once(songs.back(), dir.file("expected.txt")));
        ASSERT_TRUE(is_whole_module(modules.back())) << i;
    }
    fs::remove(dir.file("expected.txt"));
    write_bytes(dir.file("short.mid"), smf::file(0, {smf::melody_track()}));
    const std::string old_module = convert_once(dir.file("short.mid"), dir.file("old.txt"));

    Tally tally;
    int failed_runs = 0;
    for (int round = 0; round < kConcurrentRounds; ++round) {
        write_bytes(output, old_module);
        const Gate gate = open_gate();
        ASSERT_GE(gate.read_end, 0);
        std::vector<pid_t> children;
        for (const fs::path& song : songs) children.push_back(start_conversion(song, output, &gate));
        close(gate.write_end);
        close(gate.read_end);
        for (const pid_t child : children) {
            if (child <= 0 || wait_for(child) != 0) ++failed_runs;
        }
        const std::string held = read_bytes(output);
        const bool expected = std::find(modules.begin(), modules.end(), held) != modules.end();
        if (held == old_module) ++tally.old_module;
        else if (expected && is_whole_module(held)) ++tally.new_module;
        else ++tally.partial;
        tally.leftovers += remove_leftovers(output);
    }
    std::cout << "concurrent conversions: " << kConcurrentRounds << " rounds of " << kConcurrentConversions
              << ": old module " << tally.old_module << ", one new module whole " << tally.new_module << ", mixed "
              << tally.partial << ", left a temporary file " << tally.leftovers << ", failed runs " << failed_runs
              << '\n';
    EXPECT_EQ(failed_runs, 0);
    EXPECT_EQ(tally.new_module, kConcurrentRounds);
    EXPECT_EQ(tally.leftovers, 0);
}

}  // namespace
