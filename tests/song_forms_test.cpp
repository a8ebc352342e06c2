// The forms a command line takes, the modules named after their songs, and
// the files a run must never destroy: tried through run() on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_forms.hpp"
#include "app/console_window.hpp"
#include "app/output_names.hpp"
#include "app/run.hpp"
#include "program_runs.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

namespace quellaro {
namespace {

namespace fs = std::filesystem;
using program_runs::in_dir;
using program_runs::Outcome;
using program_runs::run_in;
using testing_files::names_in;
using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

// Runs the program in scratch folders and checks which form a command line takes, what modules it
// writes under which names, and which existing files survive. FormsTest lays out the same small
// set of songs and texts anew for each test. The tests pass names marked with @, which stand for
// files in the scratch folder, and compare the modules written with those of option_form_module,
// so the option form is the yardstick for the others. Naming and window closing are tried apart
// from this, as plain functions on tables of cases.
const std::string kSong = smf::file(0, {smf::melody_track()});
const std::string kOtherSong = smf::file(0, {smf::chord_track()});
// The same song behind twelve bytes of wrapping: the RIFF mark, a four-byte little-endian size and
// RMID. The tests expect it to count as a MIDI file just as the bare song does.
const std::string kRiffSong = "RIFF" + smf::bytes({4, 0, 0, 0}) + "RMID" + kSong;
const std::string kNotes = "my own notes, not a module\n";
// Stands for an earlier output: a later run may replace a file with this text, while kNotes has to
// be kept.
const std::string kOldModule = "[Module]\r\nan older module\r\n";

// Console text as the program writes it: every LF as CR LF.
std::string said(std::string_view text) {
    // Expects bare LFs. A text that already holds CR LF would come out as CR CR LF, since the CR
    // before an LF is not looked at.
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// The module the option form writes for `song`, saved as `name`, with
// `options`: what every other form must write too (the title is the name's).
std::string option_form_module(const std::string& name, const std::string& song,
                               const std::vector<std::string>& options = {"--auto"}) {
    // A folder of its own keeps this run from touching the caller's files, so it may be called in
    // the middle of a test that counts names.
    ScratchDir dir;
    write_bytes(dir.file(name), song);
    std::vector<std::string> args = options;
    // The input keeps the caller's name because the title comes from it; a fixed name here would
    // make the bytes differ. The output is out.txt, which shows that the title does not depend on
    // the output's name.
    args.insert(args.end(), {"@" + name, "@out.txt"});
    // An EXPECT and not an ASSERT, because an ASSERT returns without a value and does not compile
    // in a function returning a string. After a failure the function goes on and returns whatever
    // out.txt holds, or an empty string if there is none.
    EXPECT_EQ(run_in(dir, args).status, kExitSuccess);
    return read_bytes(dir.file("out.txt"));
}

// A folder holding two songs, a RIFF-wrapped song, a text file and a module.
class FormsTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each TEST_F, so a module written by one test is never
    // seen by the next. The directory with a song's extension is there to show that an extension
    // alone does not make a song.
    FormsTest() {
        write_bytes(dir_.file("song.mid"), kSong);
        write_bytes(dir_.file("other.mid"), kOtherSong);
        write_bytes(dir_.file("riff.rmi"), kRiffSong);
        write_bytes(dir_.file("notes.txt"), kNotes);
        write_bytes(dir_.file("module.txt"), kOldModule);
        fs::create_directory(dir_.file("folder.mid"));
    }
    // Removes the folder and what the test made in it when the fixture is destroyed.
    ScratchDir dir_;
};

// The choice rests on what the names refer to as well as on how many there are. With two names,
// song.mid and other.mid make a batch, but song.mid and notes.txt are an input and an output. A
// number after two songs turns them back into the plain form, and --output-dir makes a batch even
// of one song.
TEST_F(FormsTest, EachCommandLineSelectsItsForm) {
    struct Case {
        std::vector<std::string> args;
        Form form;
    };
    const Case cases[] = {
        {{}, Form::plain},
        {{"@song.mid"}, Form::one_song},
        {{"@notes.txt"}, Form::one_song},       // an existing file: the conversion says it is no MIDI file
        {{"@missing.mid"}, Form::plain},        // not a file: the usage, as always
        {{"@folder.mid"}, Form::plain},
        {{"@song.mid", "@absent.txt"}, Form::plain},
        {{"@song.mid", "@module.txt"}, Form::plain},
        {{"@song.mid", "@notes.txt"}, Form::plain},
        {{"@song.mid", "@other.mid"}, Form::batch},
        {{"@song.mid", "@riff.rmi", "@other.mid"}, Form::batch},
        {{"@song.mid", "@song.mid"}, Form::batch},
        {{"@song.mid", "@other.mid", "1"}, Form::plain},
        {{"@song.mid", "@other.mid", "@missing.mid"}, Form::plain},
        {{"-h"}, Form::option},
        {{"--list", "@song.mid"}, Form::option},
        {{"--speed", "0", "@song.mid"}, Form::option},  // an option error
        {{"--auto"}, Form::option},
        {{"--auto", "@song.mid"}, Form::one_song},
        {{"--rows-per-beat", "8", "@song.mid"}, Form::one_song},
        {{"--auto", "@missing.mid"}, Form::one_song},
        {{"--auto", "@song.mid", "@out.txt"}, Form::option},
        {{"--auto", "@song.mid", "@out.txt", "1"}, Form::option},
        {{"--auto", "@song.mid", "@other.mid"}, Form::batch},
        {{"--output-dir", "@folder.mid", "@song.mid"}, Form::batch},
        {{"--output-dir=out", "@song.mid", "@notes.txt"}, Form::batch},
    };
    for (const Case& c : cases) {
        // choose_form needs real paths to tell files from missing names, so the @ names are
        // resolved against the fixture's folder first. The failure message prints the short names
        // of the table instead.
        const std::vector<std::string> argv = in_dir(dir_, c.args);
        EXPECT_EQ(choose_form(argv).form, c.form) << testing::PrintToString(c.args);
    }
}

TEST_F(FormsTest, ASingleArgumentThatIsNoFileStillPrintsTheUsage) {
    const Outcome outcome = run_in(dir_, {"@missing.mid"});
    EXPECT_EQ(outcome.status, kExitFailure);
    EXPECT_NE(outcome.console.find("Too many or too less arguments. Exit now...\r\n"), std::string::npos);
    // The usage must be the whole effect: no module named after the missing song may appear.
    EXPECT_EQ(names_in(dir_.path()).count("missing.txt"), 0u);
}

TEST(Forms, TheHelpIsMadeFromTheRulesTheDropAndOneSongFormsFirst) {
    const std::string help = program_runs::run_args({"--help"}).console;
    // rfind with position 0 can match only at the very start, so this is a prefix test: the
    // banner, then at once the sentence about dropping files.
    EXPECT_EQ(help.rfind(said(banner()) + "On Windows, drop MIDI files", 0), 0u)
        << help;
    // The banner comes before the rules, so even the first usage is found beyond 0 and passes the
    // strict comparison.
    std::size_t last = 0;
    for (const FormRule& rule : form_rules()) {
        const std::size_t at = help.find("  " + std::string(rule.usage));
        // Has to stop the test: npos is the largest size_t, so it would pass the order check below
        // and then fail every later rule.
        ASSERT_NE(at, std::string::npos) << rule.usage;
        // Positions must grow strictly, which ties the order of the help to the order of
        // form_rules(). Because find returns the first match, a usage that begins an earlier usage
        // would be found there and fail.
        EXPECT_GT(at, last) << rule.usage;
        last = at;
    }
    EXPECT_EQ(form_rules().front().form, Form::one_song);
    EXPECT_EQ(form_rules()[1].form, Form::batch);
}

TEST_F(FormsTest, OneSongIsConvertedAsAutoBesideItself) {
    const Outcome outcome = run_in(dir_, {"@song.mid"});
    EXPECT_EQ(outcome.status, kExitSuccess) << outcome.errors;
    EXPECT_EQ(read_bytes(dir_.file("song.txt")), option_form_module("song.mid", kSong));
    const std::string where = "Module written to " + dir_.file("song.txt").u8string() + "\r\n";
    // Guards the subtraction below. With a shorter console text the unsigned difference would wrap
    // and substr would throw instead of reporting a failed check.
    ASSERT_GE(outcome.console.size(), where.size());
    // Compares the tail, so the line naming the module must be the last thing printed.
    EXPECT_EQ(outcome.console.substr(outcome.console.size() - where.size()), where);
}

TEST_F(FormsTest, OneSongWithOptionsLeavesOutTheOutputName) {
    const std::vector<std::string> options = {"--rows-per-beat", "8", "--title", "Lead"};
    std::vector<std::string> args = options;
    args.push_back("@song.mid");
    EXPECT_EQ(run_in(dir_, args).status, kExitSuccess);
    // Passing the same options to both forms shows that leaving out the output name changes the
    // place of the module and not its bytes.
    EXPECT_EQ(read_bytes(dir_.file("song.txt")), option_form_module("song.mid", kSong, options));
}

TEST_F(FormsTest, ABatchGoesOnPastADamagedSongAndFailsAtTheEnd) {
    // Drops the last three bytes, so the file still begins as a MIDI file and is taken as a song,
    // but its conversion fails. It stands second of three, so there is a song both before and
    // after the failure.
    write_bytes(dir_.file("cut.mid"), kSong.substr(0, kSong.size() - 3));
    const Outcome outcome = run_in(dir_, {"--speed", "5", "@song.mid", "@cut.mid", "@other.mid"});
    // One failure among three is enough for a failing status, though two modules were written.
    EXPECT_EQ(outcome.status, kExitFailure);
    EXPECT_EQ(read_bytes(dir_.file("song.txt")), option_form_module("song.mid", kSong, {"--speed", "5"}));
    EXPECT_EQ(read_bytes(dir_.file("other.txt")), option_form_module("other.mid", kOtherSong, {"--speed", "5"}));
    EXPECT_FALSE(fs::exists(dir_.file("cut.txt")));
    const std::string cut = dir_.file("cut.mid").u8string();
    // The whole console text is compared, which fixes the order of the lines, the [n/3] counter
    // that also counts the failed song, and the closing totals. The cause of the failure must not
    // appear here; it belongs to the errors checked below.
    EXPECT_EQ(outcome.console, said(banner()) + "[1/3] " +
                                   dir_.file("song.mid").u8string() + " -> " + dir_.file("song.txt").u8string() +
                                   "\r\n[2/3] " + cut + ": not converted\r\n[3/3] " +
                                   dir_.file("other.mid").u8string() + " -> " + dir_.file("other.txt").u8string() +
                                   "\r\n2 converted, 1 failed\r\n");
    EXPECT_EQ(outcome.errors.rfind("quellaro: cannot convert '" + cut + "': damaged or truncated", 0), 0u)
        << outcome.errors;
}

TEST_F(FormsTest, ABatchOfGoodSongsExitsWithZeroAndWritesIntoTheOutputFolder) {
    fs::create_directory(dir_.file("out"));
    // The option stands after the songs here and before them in other tests; both orders are to
    // work. The folder is made beforehand, since a missing one stops the run.
    const Outcome outcome = run_in(dir_, {"@song.mid", "@other.mid", "--output-dir", "@out"});
    EXPECT_EQ(outcome.status, kExitSuccess) << outcome.errors;
    // Comparing the full set also shows that nothing else, such as a leftover temporary file, is
    // in the folder.
    EXPECT_EQ(names_in(dir_.file("out")), (std::set<std::string>{"song.txt", "other.txt"}));
    EXPECT_EQ(read_bytes(dir_.file("out") / "other.txt"), option_form_module("other.mid", kOtherSong));
    EXPECT_NE(outcome.console.find("2 converted, 0 failed\r\n"), std::string::npos);
}

TEST_F(FormsTest, AnOutputFolderThatIsMissingOrNoFolderStopsTheRun) {
    const std::pair<std::string, std::string> cases[] = {
        {"@missing", "No such folder"},
        {"@notes.txt", "Not a folder"},
    };
    // Taken once before the loop: as a refused run makes nothing, the same set has to hold after
    // each case.
    const std::set<std::string> before = names_in(dir_.path());
    for (const auto& [folder, reason] : cases) {
        const Outcome outcome = run_in(dir_, {"--output-dir", folder, "@song.mid", "@other.mid"});
        EXPECT_EQ(outcome.status, kExitFailure) << folder;
        // substr(1) drops the @ so that the expected path can be built. The errors are compared
        // whole, so the two good songs must add no message of their own.
        EXPECT_EQ(outcome.errors, "quellaro: --output-dir '" + dir_.file(folder.substr(1)).u8string() + "': " +
                                      reason + "\n");
        EXPECT_EQ(names_in(dir_.path()), before) << folder;
    }
}

// Works on strings alone, with no files. The extension runs from the last dot of the last path
// part: a.b.mid gives a.b.txt, while the dot in my.songs/song belongs to the folder. A leading dot
// starts a name, so .mid becomes .mid.txt. Both slashes separate folders, and an output folder
// that ends in one does not get a second.
TEST(OutputNames, TheExtensionIsReplacedAndTheFolderKept) {
    struct Case {
        const char* input;
        const char* folder;  // null: beside the input
        const char* module;
    };
    const Case cases[] = {
        {"song.mid", nullptr, "song.txt"},
        {"song", nullptr, "song.txt"},
        {"a.b.mid", nullptr, "a.b.txt"},
        {"my.songs/song", nullptr, "my.songs/song.txt"},
        {"my.songs\\song", nullptr, "my.songs\\song.txt"},
        {"songs/.mid", nullptr, "songs/.mid.txt"},
        {u8"мелодия \U0001F3B5.MID", nullptr, u8"мелодия \U0001F3B5.txt"},
        {"my.songs/song", "out", "out/song.txt"},
        {"a/b.c.mid", "out/", "out/b.c.txt"},
        {"C:\\Music\\song.mid", "D:\\out\\", "D:\\out\\song.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.folder ? module_name_in(c.input, c.folder) : module_name_for(c.input), c.module) << c.input;
    }
    // The number goes before the extension, so the result is still a .txt file, and the folder
    // part is left as it is.
    EXPECT_EQ(numbered_name("song.txt", 2), "song (2).txt");
    EXPECT_EQ(numbered_name("my.songs/song.txt", 3), "my.songs/song (3).txt");
}

// A made name may replace an earlier module but nothing else. The search goes on from song.txt to
// song (2).txt and then song (3).txt until a name is free or holds a module, so with notes in the
// first two the third is written. A MIDI file called song.txt counts as something to keep,
// whatever its extension.
TEST_F(FormsTest, ANameNotTypedReplacesOnlyAModule) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> there;  // files beside song.mid first
        std::string written;
        bool said;  // the console says the made name was kept
    };
    const Case cases[] = {
        {{{"song.txt", kOldModule}}, "song.txt", false},
        {{{"song.txt", kNotes}}, "song (2).txt", true},
        {{{"song.txt", kOtherSong}}, "song (2).txt", true},
        {{{"song.txt", kNotes}, {"song (2).txt", kOldModule}}, "song (2).txt", true},
        {{{"song.txt", kNotes}, {"song (2).txt", kNotes}}, "song (3).txt", true},
    };
    for (const Case& c : cases) {
        // A new folder for each case, since the modules and notes of one case would change the
        // name chosen in the next.
        ScratchDir dir;
        write_bytes(dir.file("song.mid"), kSong);
        for (const auto& [name, bytes] : c.there) write_bytes(dir.file(name), bytes);
        const Outcome outcome = run_in(dir, {"@song.mid"});
        EXPECT_EQ(outcome.status, kExitSuccess) << c.written;
        EXPECT_EQ(read_bytes(dir.file(c.written)), option_form_module("song.mid", kSong)) << c.written;
        for (const auto& [name, bytes] : c.there) {
            // The file at the written name was an older module and has just been replaced, so only
            // the others are compared with their old bytes.
            if (name == c.written) continue;
            EXPECT_EQ(read_bytes(dir.file(name)), bytes) << name;
        }
        // Names the first choice, song.txt, even in the case where song (2).txt is kept as well.
        const std::string kept = " (" + dir.file("song.txt").u8string() + " is not a module, so it is kept)";
        // Compares two truth values, so the note must also be absent when an older module was
        // replaced.
        EXPECT_EQ(outcome.console.find(kept) != std::string::npos, c.said) << outcome.console;
    }
}

// Two MIDI files once made the plain form replace the second with a module;
// now they are a batch of two songs, and no form writes over a MIDI file.
TEST_F(FormsTest, AMidiFileNamedAsTheOutputIsKept) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    // Each line names an output that is a MIDI file: another song, the input itself, or the
    // RIFF-wrapped one. The trailing numbers keep two songs from being a batch, and a first name
    // that is no MIDI file does the same for the option form. In those last two cases the refusal
    // of the output is the one error expected, not a complaint about the input.
    const Case cases[] = {
        {{"@song.mid", "@other.mid", "0"}, "other.mid"},
        {{"@song.mid", "@song.mid", "1", "2"}, "song.mid"},
        {{"@song.mid", "@riff.rmi", "0"}, "riff.rmi"},
        {{"--auto", "@notes.txt", "@other.mid"}, "other.mid"},
        {{"--title", "x", "@module.txt", "@riff.rmi"}, "riff.rmi"},
    };
    const std::set<std::string> before = names_in(dir_.path());
    for (const Case& c : cases) {
        const std::string kept = read_bytes(dir_.file(c.output));
        const Outcome outcome = run_in(dir_, c.args);
        EXPECT_EQ(outcome.status, kExitFailure) << c.output;
        EXPECT_EQ(outcome.errors, "quellaro: will not write over '" + dir_.file(c.output).u8string() +
                                      "': it is a MIDI file; name a .txt file for the module\n");
        EXPECT_NE(outcome.console.find("File not written. Exit now...\r\n"), std::string::npos);
        EXPECT_EQ(read_bytes(dir_.file(c.output)), kept);
        // Checked inside the loop, so a module written under a numbered name instead would be
        // noticed too.
        EXPECT_EQ(names_in(dir_.path()), before);
    }
    // Without the number the same two names are a batch. This runs after the loop because it
    // writes song.txt and other.txt, which would break the comparison with the earlier names.
    const Outcome two = run_in(dir_, {"@song.mid", "@other.mid"});
    EXPECT_EQ(two.status, kExitSuccess);
    EXPECT_EQ(read_bytes(dir_.file("other.mid")), kOtherSong);
    EXPECT_EQ(read_bytes(dir_.file("other.txt")), option_form_module("other.mid", kOtherSong));
}

TEST(ConsoleWindow, WaitsOnlyInAWindowOpenedForTheProgramAlone) {
    struct Case {
        std::size_t processes;
        bool input_is_console;
        std::size_t arguments;
        bool wait;
        const char* text;
    };
    // Waiting needs both a console with a single process and input from that console; when either
    // is missing the text is empty too. An argument count of 1 adds the hint about dropping a
    // file, while 2 and 3 give the same short text.
    const Case cases[] = {
        {1, true, 2, true, "Press Enter to close this window.\n"},
        {1, true, 3, true, "Press Enter to close this window.\n"},
        {1, true, 1, true, "Drop a MIDI file on quellaro.exe to convert it.\nPress Enter to close this window.\n"},
        {2, true, 2, false, ""},   // started from a console: its shell shares it
        {3, true, 1, false, ""},
        {0, false, 2, false, ""},  // no console at all
        {1, false, 2, false, ""},  // input from a file or a pipe: a script
    };
    for (const Case& c : cases) {
        const WindowClosing closing = window_closing(c.processes, c.input_is_console, c.arguments);
        EXPECT_EQ(closing.wait, c.wait) << c.processes << ' ' << c.input_is_console << ' ' << c.arguments;
        EXPECT_EQ(closing.text, c.text);
    }
}

}  // namespace
}  // namespace quellaro
