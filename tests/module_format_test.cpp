// The form a module is saved in: chosen by --format, by an output name ending
// in .pt3, or by both (--format winning, with a note); the names made from a
// song's for .pt3 modules; and the plain form writing text whatever the name.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "checks/pt3_reader.hpp"
#include "program_runs.hpp"
#include "smf_builder.hpp"
#include "test_files.hpp"

namespace quellaro {
namespace {

using program_runs::Outcome;
using program_runs::run_in;
using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

// One melody track in a format 0 file, enough for the tests that look at names and form rather
// than at size.
const std::string kSong = smf::file(0, {smf::melody_track()});
constexpr std::string_view kPt3Start = "Vortex Tracker II 1.0 module: ";
// The CR LF is part of what is compared, so a text module with bare LF line ends would fail.
constexpr std::string_view kTextStart = "[Module]\r\n";
// Looked for anywhere in the error output, so a case without a note also demands that nothing
// there mentions the option.
constexpr std::string_view kFormatNote = "--format";

// Searching backwards from position 0 tries that one place, so a match further on does not count,
// and bytes shorter than `start` give false.
bool starts_with(const std::string& bytes, std::string_view start) { return bytes.rfind(start, 0) == 0; }

// One command line and what it should give. An argument that starts with @ names a file in the
// scratch folder; `output` is the same name without the sign.
struct FormatCase {
    std::vector<std::string> args;
    std::string output;  // the file written in the scratch folder
    bool pt3;
    bool note;  // a "quellaro: " line says which form is written and why
};

TEST(ModuleFormat, ChosenByNameByOptionAndByBoth) {
    // The mixed-case name shows that the ending is compared without regard to case, and
    // "--format=txt" covers the joined spelling. An ending such as .bin stands for neither form,
    // so it contradicts nothing and brings no note; .txt with pt3 does.
    const std::vector<FormatCase> cases = {
        {{"--auto", "@song.mid", "@out.txt"}, "out.txt", false, false},
        {{"--auto", "@song.mid", "@out.pt3"}, "out.pt3", true, false},
        {{"--auto", "@song.mid", "@OUT.Pt3"}, "OUT.Pt3", true, false},
        {{"--format", "pt3", "@song.mid", "@out.bin"}, "out.bin", true, false},
        {{"--format=txt", "@song.mid", "@out.pt3"}, "out.pt3", false, true},
        {{"--format", "pt3", "@song.mid", "@out.txt"}, "out.txt", true, true},
        {{"--format", "pt3", "@song.mid", "@out.pt3"}, "out.pt3", true, false},
        {{"--format", "pt3", "@song.mid"}, "song.pt3", true, false},
        {{"@song.mid", "@out.pt3"}, "out.pt3", false, true},  // the plain form: text, whatever the name
        {{"@song.mid", "@out.txt"}, "out.txt", false, false},
    };
    for (const FormatCase& c : cases) {
        // A new folder for each case: "out.pt3" is written by several of them, and a file left by
        // an earlier one could hide that a later run wrote nothing.
        ScratchDir dir;
        write_bytes(dir.file("song.mid"), kSong);
        const Outcome outcome = run_in(dir, c.args);
        const std::string what = c.args[0] + " ... " + c.args.back();
        ASSERT_EQ(outcome.status, 0) << what << ": " << outcome.errors;
        const std::string written = read_bytes(dir.file(c.output));
        EXPECT_TRUE(starts_with(written, c.pt3 ? kPt3Start : kTextStart)) << what;
        EXPECT_EQ(outcome.errors.find(kFormatNote) != std::string::npos, c.note) << what << ": " << outcome.errors;
        // The size comes from the file read back, so the console must report what is really on
        // disk.
        const std::string line = "Module written as .pt3, " + std::to_string(written.size()) + " bytes\r\n";
        EXPECT_EQ(outcome.console.find(line) != std::string::npos, c.pt3) << what << ": " << outcome.console;
    }
}

// Reads the file back with the checks' own reader and compares the title and the author, then asks
// that at least one row is played; notes are not compared.
TEST(ModuleFormat, TheBinaryHoldsTheTextModulesMusic) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), kSong);
    ASSERT_EQ(run_in(dir, {"--auto", "@song.mid", "@out.pt3"}).status, 0);
    std::string error;
    const auto read = checks::read_pt3(read_bytes(dir.file("out.pt3")), error);
    // Must come before the uses of `read` below, which need a module; on failure the reader's
    // reason is shown.
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->title, "song");
    EXPECT_EQ(read->author, "Quellaro v1.0");
    EXPECT_FALSE(checks::played_rows(*read).empty());
}

// What decides is the old file's contents, not its name: a.pt3 holds text, so it stays and the new
// module becomes "a (2).pt3", while b.pt3 starts as a .pt3 module does and is replaced.
TEST(ModuleFormat, NamesMadeFromTheSongEndInPt3AndReplaceOnlyAPt3Module) {
    ScratchDir dir;
    write_bytes(dir.file("a.mid"), kSong);
    write_bytes(dir.file("b.mid"), kSong);
    write_bytes(dir.file("a.pt3"), "[Module]\r\na text module under a .pt3 name\r\n");
    write_bytes(dir.file("b.pt3"), "ProTracker 3.6 compilation of an older song");
    const Outcome outcome = run_in(dir, {"--format", "pt3", "@a.mid", "@b.mid"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(read_bytes(dir.file("a.pt3")), "[Module]\r\na text module under a .pt3 name\r\n");
    EXPECT_TRUE(starts_with(read_bytes(dir.file("a (2).pt3")), kPt3Start));
    EXPECT_TRUE(starts_with(read_bytes(dir.file("b.pt3")), kPt3Start));
    // The old b.pt3 did not contain this word, so finding it shows that the new module took its
    // place.
    EXPECT_NE(read_bytes(dir.file("b.pt3")).find("Quellaro"), std::string::npos);
    EXPECT_NE(outcome.console.find("a (2).pt3"), std::string::npos);
}

TEST(ModuleFormat, OneSongFormSaysWhereAndHowLarge) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), kSong);
    const Outcome outcome = run_in(dir, {"--format", "pt3", "@song.mid"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    const std::string written = read_bytes(dir.file("song.pt3"));
    // The match begins at the file name, so the folder before it may be anything, but the size
    // line must follow directly on the next line.
    EXPECT_NE(outcome.console.find("song.pt3\r\nModule written as .pt3, " + std::to_string(written.size()) + " bytes\r\n"),
              std::string::npos)
        << outcome.console;
}

TEST(ModuleFormat, RefusesAnUnknownFormat) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), kSong);
    const Outcome outcome = run_in(dir, {"--format", "mod", "@song.mid", "@out.mod"});
    EXPECT_NE(outcome.status, 0);
    // The text stops before the refused word, so how that word is quoted is left open.
    EXPECT_NE(outcome.errors.find("--format takes txt, pt3, vgm, psg or ym, not"), std::string::npos) << outcome.errors;
}

// Three voices of notes that change on every row and never repeat a pattern:
// more than a .pt3's 65536 bytes in 85 patterns of 256 rows.
std::string song_past_the_pt3_limit() {
    // 21760 rows of three voices make 65280 notes, so even one byte a note would nearly fill the
    // limit before volumes and the rest are counted.
    constexpr int kRows = 85 * 256;
    constexpr std::uint32_t kTicksPerRow = 24;  // 4 rows per quarter note at 96 ticks
    std::string events;
    // A fixed seed gives the same song on each run, so its size does not vary.
    std::uint32_t state = 12345;
    for (int row = 0; row < kRows; ++row) {
        std::array<int, 3> notes{};
        for (std::size_t v = 0; v < notes.size(); ++v) {
            // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on
            // each platform. The first step gives 3554416254, from which come key 44 and velocity
            // 58.
            state = state * 1103515245u + 12345u;
            // The voices keep to keys 36 to 47, 56 to 67 and 76 to 87, so no two strike the same
            // key and merge into one note. Higher bits are used because the low bits of such a
            // generator repeat soon.
            notes[v] = 36 + static_cast<int>(v) * 20 + static_cast<int>((state >> 16) % 12);
            // Velocities run from 20 to 119: zero would mean a note-off in MIDI, and above 127 is
            // no data byte.
            events += smf::note_on(0, notes[v], 20 + static_cast<int>((state >> 8) % 100));
        }
        // The first note-off carries the row's 24 ticks and the others follow at once, so the
        // three notes end together, just where the next row starts.
        for (std::size_t v = 0; v < notes.size(); ++v) events += smf::note_off(v == 0 ? kTicksPerRow : 0, notes[v]);
    }
    return smf::file(0, {smf::track(events + smf::end_of_track())});
}

TEST(ModuleFormat, WritesNothingWhenTheSongDoesNotFitAPt3) {
    ScratchDir dir;
    write_bytes(dir.file("song.mid"), song_past_the_pt3_limit());
    // Four rows a beat match the song's 24 ticks a row, so its rows map one to one to module rows
    // and fill 85 patterns of 256 exactly.
    const std::vector<std::string> options = {"--rows-per-beat", "4", "--pattern-rows", "256", "--bends", "off", "@song.mid"};
    std::vector<std::string> as_text = options;
    as_text.push_back("@song.txt");
    // Shows that the song converts with these options, so the failure below comes from the .pt3
    // form alone.
    ASSERT_EQ(run_in(dir, as_text).status, 0);  // the text module holds it
    std::vector<std::string> as_pt3 = options;
    // No --format here: the name's ending alone asks for the .pt3.
    as_pt3.push_back("@song.pt3");
    const Outcome outcome = run_in(dir, as_pt3);
    EXPECT_NE(outcome.status, 0);
    // A refused module must not leave even a partial file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("song.pt3")));
    EXPECT_NE(outcome.errors.find("quellaro: the module does not fit a .pt3, so nothing is written: the .pt3 module would "
                                  "take "),
              std::string::npos)
        << outcome.errors;
    EXPECT_NE(outcome.console.find("File not written."), std::string::npos);
}

}  // namespace
}  // namespace quellaro
