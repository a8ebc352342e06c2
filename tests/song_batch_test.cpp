// Batches of songs: converted on several threads but said and saved in
// their order, every diagnostic naming its song, no module name given
// twice; and the wildcards the Windows build expands itself.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "app/ordered_work.hpp"
#include "app/run.hpp"
#include "app/wildcards.hpp"
#include "program_runs.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

namespace quellaro {
namespace {

namespace fs = std::filesystem;
using program_runs::Outcome;
using program_runs::run_in;
using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

const std::string kSong = smf::file(0, {smf::melody_track()});
const std::string kChords = smf::file(0, {smf::chord_track()});
// One note held for twenty beats: at 48 rows a beat and one row a pattern,
// more rows than the play order holds.
const std::string kLongNote = smf::file(0, {smf::note_on(0, 60) + smf::note_off(96 * 20, 60) + smf::end_of_track()});

// getline takes off the "\n" and adds no empty line after a final one, so the size is the number
// of lines written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The module one command writes for `song` with `options`, the song saved as `name`.
std::string one_command_module(const std::string& name, const std::string& song, std::vector<std::string> options) {
    // A folder of its own keeps this run apart from the caller's files. `options` is a copy, so
    // the names added below do not reach the caller.
    ScratchDir dir;
    write_bytes(dir.file(name), song);
    // The "@" makes run_in put the scratch folder's path before the name; names without it are
    // passed as they are.
    options.insert(options.end(), {"@" + name, "@out.txt"});
    EXPECT_EQ(run_in(dir, options).status, kExitSuccess);
    return read_bytes(dir.file("out.txt"));
}

TEST(OrderedWork, EveryItemIsDoneOnceAndUsedInOrder) {
    // One job is the plain sequence, and 16 jobs for one item leave threads without work. With no
    // items, neither function may be called.
    for (const std::size_t jobs : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{200}}) {
            // The counters are atomic because `work` runs on several threads at once. The vector
            // gets its full size here, since atomics cannot be moved for it to grow.
            std::vector<std::atomic<int>> done(count);
            std::vector<std::size_t> used;
            const auto work = [&](std::size_t i) {
                ++done[i];
                // The square ties a result to its item, so `use` notices a result handed over
                // under another index.
                return i * i;
            };
            // `used` has no lock: the test relies on `use` being called for one item at a time.
            const auto use = [&](std::size_t i, std::size_t& result) {
                EXPECT_EQ(result, i * i);
                used.push_back(i);
            };
            // The checks below read `done` and `used` straight away, so the call may return only
            // when the last item has been used.
            do_in_order<std::size_t>(count, jobs, work, use);
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(done[i].load(), 1) << i;
            // Comparing with the full list 0 to count - 1 catches an item left out, used twice or
            // used out of turn.
            std::vector<std::size_t> in_order(count);
            for (std::size_t i = 0; i < count; ++i) in_order[i] = i;
            EXPECT_EQ(used, in_order) << jobs << " jobs, " << count << " items";
        }
    }
    // Threads are capped by the number of songs: 4 asked for 2 songs gives 2. For a count of 0
    // only the lower bound is checked, as the result may differ between machines.
    EXPECT_EQ(job_threads(4, 2), 2u);
    EXPECT_EQ(job_threads(4, 10), 4u);
    EXPECT_GE(job_threads(0, 1000), 1u);
}

TEST(Batch, TheJobsOptionTakesACountOfThreads) {
    EXPECT_EQ(parse_options({"quellaro", "--jobs", "4", "a.mid", "b.mid"}).options.jobs, std::size_t{4});
    EXPECT_EQ(parse_options({"quellaro", "--jobs=1", "a.mid"}).options.jobs, std::size_t{1});
    // Without the option the value stays unset, so the caller can tell "not given" from a number.
    EXPECT_FALSE(parse_options({"quellaro", "--auto", "a.mid"}).options.jobs.has_value());
    // 0 and 1025 lie just outside the range. An empty argument is still taken as the value and
    // quoted as '' in the error, not skipped in favour of "a.mid".
    for (const char* bad : {"0", "1025", "many", ""}) {
        const CommandLine line = parse_options({"quellaro", "--jobs", bad, "a.mid", "b.mid"});
        EXPECT_EQ(line.command, Command::error) << bad;
        EXPECT_EQ(line.error, "--jobs takes a number from 1 to 1024, not '" + std::string(bad) + "'");
    }
}

// Songs in many threads: the console, the diagnostics and every module are
// those of one job, and each module is the one a command of its own writes.
TEST(Batch, ManyJobsSayAndWriteWhatOneJobDoes) {
    // Song 2 is not MIDI, so the failure falls in the middle of the batch. The long notes at 3 and
    // 6 add diagnostics whose order must hold too.
    const std::vector<std::string> songs = {kSong, kChords, "not a song", kLongNote, kSong, kChords, kLongNote};
    const std::vector<std::string> options = {"--rows-per-beat", "48", "--pattern-rows", "1"};
    std::vector<Outcome> outcomes;
    std::vector<std::vector<std::string>> modules;
    // The first pass, with one job, is what the others are measured against; 16 jobs are more than
    // the seven songs can use.
    for (const char* jobs : {"1", "5", "16"}) {
        ScratchDir dir;
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--jobs", jobs, "--output-dir", "out"});
        fs::create_directory(dir.file("out"));
        for (std::size_t i = 0; i < songs.size(); ++i) {
            const std::string name = "song" + std::to_string(i) + ".mid";
            write_bytes(dir.file(name), songs[i]);
            args.push_back(name);  // relative, as the output folder: the console is the same in every folder
        }
        // The current folder belongs to the whole process, so it is put back right after the run;
        // otherwise later passes and tests would start in this pass's folder.
        const fs::path before = fs::current_path();
        fs::current_path(dir.path());
        outcomes.push_back(run_in(dir, args));
        fs::current_path(before);
        std::vector<std::string> written;
        for (std::size_t i = 0; i < songs.size(); ++i) {
            written.push_back(read_bytes(dir.file("out") / ("song" + std::to_string(i) + ".txt")));
        }
        modules.push_back(written);
    }
    // One failed song makes the whole batch fail, although the other six are converted.
    EXPECT_EQ(outcomes[0].status, kExitFailure);
    // Places are counted from 1, so song2.mid, at index 2, is the third of seven.
    EXPECT_NE(outcomes[0].console.find("[3/7] song2.mid: not converted\r\n"), std::string::npos);
    EXPECT_NE(outcomes[0].console.find("6 converted, 1 failed\r\n"), std::string::npos);
    for (std::size_t run = 1; run < outcomes.size(); ++run) {
        EXPECT_EQ(outcomes[run].status, outcomes[0].status);
        EXPECT_EQ(outcomes[run].console, outcomes[0].console);
        EXPECT_EQ(outcomes[run].errors, outcomes[0].errors);
        EXPECT_EQ(modules[run], modules[0]);
    }
    for (std::size_t i = 0; i < songs.size(); ++i) {
        // Song 2 has no module, and one_command_module expects its run to succeed.
        if (i == 2) continue;
        EXPECT_EQ(modules[0][i], one_command_module("song" + std::to_string(i) + ".mid", songs[i], options)) << i;
    }
}

// Each line of a batch's diagnostics names its song; one song alone is
// diagnosed as before.
TEST(Batch, EveryDiagnosticNamesItsSong) {
    ScratchDir dir;
    write_bytes(dir.file("long.mid"), kLongNote);
    write_bytes(dir.file("short.mid"), kSong);
    write_bytes(dir.file("broken.mid"), kSong.substr(0, kSong.size() - 3));
    const Outcome batch = run_in(dir, {"--rows-per-beat", "48", "--pattern-rows", "1", "@long.mid", "@short.mid",
                                       "@broken.mid", "@long.mid"});
    const std::string long_name = dir.file("long.mid").u8string();
    const std::string broken = dir.file("broken.mid").u8string();
    const std::vector<std::string> lines = lines_of(batch.errors);
    // Four songs give three lines: one for each mention of long.mid, one for broken.mid and none
    // for short.mid.
    ASSERT_EQ(lines.size(), 3u) << batch.errors;
    // Twenty beats at 48 rows are 960 rows, and 255 play-order entries of one row hold 255 of
    // them. That is past 85 one-row patterns, so equal patterns must be shared for the song to get
    // that far.
    const std::string cut = "the song needs more than 85 patterns or 255 play-order entries: cut after 255 rows";
    // Only the start of the line is compared; what follows the row count is left open.
    EXPECT_EQ(lines[0].rfind("quellaro: '" + long_name + "': " + cut, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("quellaro: cannot convert '" + broken + "': damaged or truncated", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], lines[0]);

    // Both songs have the single track 0. The refusal of the first does not end the batch: the
    // second is still checked and named.
    const Outcome refused = run_in(dir, {"--track", "3", "@short.mid", "@long.mid"});
    EXPECT_EQ(refused.errors, "quellaro: '" + dir.file("short.mid").u8string() +
                                  "': track 3 is past the last track (0 to 0)\nquellaro: '" + long_name +
                                  "': track 3 is past the last track (0 to 0)\n");

    const Outcome alone = run_in(dir, {"--rows-per-beat", "48", "--pattern-rows", "1", "@long.mid"});
    EXPECT_EQ(alone.errors.rfind("quellaro: " + cut, 0), 0u) << alone.errors;
}

// Songs of one name from two folders, into one output folder: the second
// gets the numbered name, and the console says whose the first is;
// a song named twice is written twice under its one name.
TEST(Batch, SongsOfOneNameFromTwoFoldersGetTwoModules) {
    ScratchDir dir;
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    fs::create_directories(dir.file("out"));
    write_bytes(dir.file("a") / "song.mid", kSong);
    write_bytes(dir.file("b") / "song.mid", kChords);
    // Two threads work on three songs, yet the names must follow the order of the command:
    // a/song.mid comes first and gets song.txt, whichever conversion ends first.
    const Outcome outcome =
        run_in(dir, {"--jobs", "2", "--output-dir", "@out", "@a/song.mid", "@b/song.mid", "@a/song.mid"});
    EXPECT_EQ(outcome.status, kExitSuccess) << outcome.errors;
    const std::string out = dir.file("out").u8string();
    EXPECT_NE(outcome.console.find("[2/3] " + dir.file("b/song.mid").u8string() + " -> " + out + "/song (2).txt (" +
                                   out + "/song.txt is the module of " + dir.file("a/song.mid").u8string() + ")\r\n"),
              std::string::npos)
        << outcome.console;
    // The repeated song goes back to its own song.txt, with no number and no remark about another
    // song.
    EXPECT_NE(outcome.console.find("[3/3] " + dir.file("a/song.mid").u8string() + " -> " + out + "/song.txt\r\n"),
              std::string::npos)
        << outcome.console;
    // The batch gives no conversion options, and its modules are expected to equal those made with
    // --auto.
    EXPECT_EQ(read_bytes(dir.file("out") / "song.txt"), one_command_module("song.mid", kSong, {"--auto"}));
    EXPECT_EQ(read_bytes(dir.file("out") / "song (2).txt"), one_command_module("song.mid", kChords, {"--auto"}));
    // The exact set of names also rules out a "song (3).txt" for the repeated song and temporary
    // files left in the folder.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.file("out"))) names.insert(entry.path().filename().u8string());
    EXPECT_EQ(names, (std::set<std::string>{"song.txt", "song (2).txt"}));
}

TEST(Wildcards, MatchLikeAShell) {
    struct Case {
        const char* pattern;
        const char* name;
        bool ignore_case;
        bool matches;
    };
    const Case cases[] = {
        {"*.mid", "song.mid", false, true},
        {"*.mid", "song.midi", false, false},
        {"*.mid", ".mid", false, true},  // a hidden name is left out by the expansion, not the matcher
        {"*", "", false, true},
        {"?", "", false, false},
        {"s?ng.mid", "song.mid", false, true},
        {"s?ng.mid", "sng.mid", false, false},
        {"*a*b*c", "xxaxxbxxbxc", false, true},
        {"*a*b*c", "xxaxxcxxb", false, false},
        {"a**b", "ab", false, true},
        {"song.mid", "song.mid", false, true},
        {"*.MID", "song.mid", false, false},
        {"*.MID", "song.mid", true, true},
        {"S?NG.*", "song.mid", true, true},
        {u8"?\u00e9?.mid", u8"a\u00e9b.mid", false, true},  // '?' takes a whole UTF-8 character
        {u8"??.mid", u8"\u00e9.mid", false, false},
        {u8"*\U0001F3B5*", u8"my \U0001F3B5 song", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_matches(c.pattern, c.name, c.ignore_case), c.matches) << c.pattern << " " << c.name;
    }
}

TEST(Wildcards, PatternsBecomeTheFilesTheyMatchSorted) {
    ScratchDir dir;
    // The files hold a single "x" and are no songs: expansion goes by names alone.
    for (const char* name : {"b.mid", "a.mid", "c.MID", ".hidden.mid", "notes.txt"}) write_bytes(dir.file(name), "x");
    const std::string folder = dir.path().u8string() + "/";
    // The program name goes first, as expand_wildcards takes the whole argument list and hands
    // that name back unchanged.
    const auto expanded = [&](std::vector<std::string> args, bool ignore_case) {
        args.insert(args.begin(), "quellaro");
        return expand_wildcards(args, ignore_case);
    };
    // The list is sorted because a folder may be read in any order. c.MID is left out while case
    // counts, and .hidden.mid because the pattern does not begin with a dot.
    EXPECT_EQ(expanded({folder + "*.mid"}, false).args,
              (std::vector<std::string>{"quellaro", folder + "a.mid", folder + "b.mid"}));
    EXPECT_EQ(expanded({folder + "*.mid"}, true).args,
              (std::vector<std::string>{"quellaro", folder + "a.mid", folder + "b.mid", folder + "c.MID"}));
    EXPECT_EQ(expanded({folder + ".*.mid"}, false).args, (std::vector<std::string>{"quellaro", folder + ".hidden.mid"}));
    // Options and their values stay as typed; after "--" every argument is a file.
    EXPECT_EQ(expanded({"--title", "*a*", "--speed=3", folder + "n?tes.*"}, false).args,
              (std::vector<std::string>{"quellaro", "--title", "*a*", "--speed=3", folder + "notes.txt"}));
    EXPECT_EQ(expanded({"--", folder + "a*"}, false).args,
              (std::vector<std::string>{"quellaro", "--", folder + "a.mid"}));
    // One pattern without a match is an error for the whole command, even beside a file that
    // exists.
    const ExpandedArguments none = expanded({folder + "a.mid", folder + "*.wav"}, false);
    EXPECT_EQ(none.error, "no file matches '" + folder + "*.wav'");
    // A folder that does not exist gives the same message as one without a match.
    EXPECT_EQ(expanded({dir.path().u8string() + "/missing/*.mid"}, false).error,
              "no file matches '" + dir.path().u8string() + "/missing/*.mid'");
}

}  // namespace
}  // namespace quellaro
