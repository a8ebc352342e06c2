// The .pt3 reader: modules the .pt3 writer wrote read back to the module
// they came from (the converter's own among them), damaged files refused
// with what and where, and --wav playing a .pt3 as it plays the text module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "checks/pt3_reader.hpp"
#include "fixtures.hpp"
#include "module/pt3_reader.hpp"
#include "module/pt3_writer.hpp"
#include "module/sample_text.hpp"
#include "module/text_reader.hpp"
#include "module_cells.hpp"
#include "module_text_fixtures.hpp"
#include "play/module_player.hpp"
#include "program_runs.hpp"
#include "test_files.hpp"

namespace quellaro::module {
namespace {

namespace fs = std::filesystem;
using module_cells::cell;
using module_cells::with_command;
using program_runs::Outcome;
using program_runs::run_in;
using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

// Note numbers count semitones, so 36 lies three octaves of 12 above note 0, and kC4 + 12 further
// down is one octave higher.
constexpr std::uint8_t kC4 = 36;

// Holds no pattern and no play order. Callers must add both before written(), because the writer
// refuses a module with no positions.
Module base_module() {
    Module module;
    module.title = "Round trip";
    module.author = "tests";
    module.speed = 4;
    // A module left alone is written with note table 2, so table 1 shows that the reader took the
    // value from the file.
    module.note_table = 1;
    // Sample 2 is left undefined between samples 1 and 3, so a reader that packed the samples
    // together would put the second one under the wrong number.
    module.samples[1] = parse_sample({"TnE +000_ +00_ F_ L"}).value();
    module.samples[3] = parse_sample({"TNE +004^ -03_ D+", "tnE -001_ +0F^ 8- L"}).value();
    module.ornaments[2] = Ornament{{0, 12, -5}, 1};
    return module;
}

// Every column and command the format stores, each written once where it changes, as the format keeps it.
Module every_column() {
    Module module = base_module();
    Pattern first(12);
    first[0].voices[0] = cell(kC4, 1, 15);
    first[0].voices[1] = cell(kC4 + 7, 3, 9, kEnvelopeOff, 2);
    first[0].noise = 0;
    first[1].voices[0] = with_command(Cell{}, kSlideDown, 2, 0x30);
    // Slides up are stored as negative steps: 0x10 becomes -16, and 0 stands for -256, the lowest
    // step the module holds.
    first[2].voices[0] = with_command(Cell{}, kSlideUp, 0, 0);  // `2x00`: the full step down
    first[2].voices[1] = cell(Cell::kNone, 0, 4);
    first[2].noise = 7;
    first[3].voices[2] = with_command(cell(kC4 + 12, 3, 0, 0x0E, 2), kGlide, 1, 0x22);
    first[3].envelope_period = 0x0123;
    first[3].noise = 7;
    first[4].voices[0] = with_command(Cell{}, 4, 0, 1);
    first[4].voices[1] = with_command(Cell{}, 5, 0, 2);
    first[4].voices[2] = with_command(Cell{}, 6, 0, 0x31);
    first[5].voices[2] = with_command(Cell{}, 9, 3, 0x10);
    first[6].voices[2] = with_command(cell(Cell::kNone, 0, 0, kEnvelopeOff, 0), 0x0A, 1, 0);
    first[7].voices[0] = with_command(Cell{}, kSetSpeed, 0, 2);
    first[8].voices[0] = cell(Cell::kRelease, 0, 0);
    first[8].voices[1] = cell(Cell::kRelease, 0, 0);
    first[11].voices[0] = cell(kC4 - 12, 3, 0, 0x08, 0);
    first[11].envelope_period = 0xFFFF;
    // 256 rows is the longest pattern, and its length does not fit a byte. The note of channel C
    // lasts all 256 rows, a row count the stream stores as 00.
    Pattern second(256);
    // The highest note stands here and the lowest, 0, in the last row of channel A, where 255
    // empty rows must be counted exactly for it to land on row 255.
    second[0].voices[2] = cell(kNotes - 1, 1, 1);
    second[255].voices[0] = cell(0, 1, 0);
    module.patterns = {first, second};
    // Pattern 1 is played twice in a row and pattern 0 returns, so the order is longer than the
    // pattern list. The loop, 2, is an index into the order, not a pattern number.
    module.order = {0, 1, 1, 0};
    module.loop = 2;
    return module;
}

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A refused text
// is recorded as a failure, and an empty module lets the caller go on instead of dereferencing
// nothing.
Module module_of_text(const std::string& text) {
    const TextReadResult read = read_text_module(text);
    EXPECT_TRUE(read.module) << describe_refusal(read);
    return read.module.value_or(Module{});
}

// The converter's module of the example, read from the text it writes.
Module converted_example() {
    // Goes through the whole program, not the converter's own functions, so the module holds just
    // what survives in the text file. The text is read while `dir` is still in scope.
    ScratchDir dir;
    write_bytes(dir.file("tune.mid"), fixtures::read_example("tune.mid"));
    const Outcome out = run_in(dir, {"--auto", "@tune.mid", "@tune.txt"});
    EXPECT_EQ(out.status, 0) << out.errors;
    return module_of_text(read_bytes(dir.file("tune.txt")));
}

// A refusal by the writer is recorded here with its reason. The caller then goes on with whatever
// bytes came back, so the first failure listed is the one to look at.
std::string written(const Module& module) {
    const Pt3Bytes pt3 = pt3_module(module);
    EXPECT_TRUE(pt3.ok()) << pt3.error;
    return pt3.bytes;
}

Module read_back(const std::string& bytes) {
    const Pt3ReadResult read = read_pt3_module(bytes);
    EXPECT_TRUE(read.module) << read.why;
    return read.module.value_or(Module{});
}

// Leaves out samples, ornaments and patterns: a file keeps only those it uses, and rows may come
// back without their repeated settings, so each test compares these in its own way.
void expect_same_header(const Module& read, const Module& module) {
    EXPECT_EQ(read.title, module.title);
    EXPECT_EQ(read.author, module.author);
    EXPECT_EQ(read.version, module.version);
    EXPECT_EQ(read.note_table, module.note_table);
    EXPECT_EQ(read.speed, module.speed);
    EXPECT_EQ(read.order, module.order);
    EXPECT_EQ(read.loop, module.loop);
}

TEST(Pt3Reader, ReadsBackEveryColumnAsWritten) {
    const Module module = every_column();
    const Module read = read_back(written(module));
    expect_same_header(read, module);
    EXPECT_EQ(read.samples, module.samples);
    EXPECT_EQ(read.ornaments, module.ornaments);
    ASSERT_EQ(read.patterns.size(), module.patterns.size());
    for (std::size_t p = 0; p < module.patterns.size(); ++p) {
        // These are ASSERTs because the loop below dereferences the pattern and indexes both by
        // the same row. A missing or shorter pattern would otherwise be read out of bounds.
        ASSERT_TRUE(read.patterns[p]);
        ASSERT_EQ(read.patterns[p]->size(), module.patterns[p]->size()) << "pattern " << p;
        for (std::size_t r = 0; r < module.patterns[p]->size(); ++r) {
            EXPECT_EQ((*read.patterns[p])[r], (*module.patterns[p])[r]) << "pattern " << p << " row " << r;
        }
    }
}

// Modules as the text holds them, with settings the format writes only where they change.
TEST(Pt3Reader, ModulesReadBackPlayTheSameFramesAndWriteTheSameBytes) {
    using namespace text_modules;
    const struct {
        const char* what;
        Module module;
        bool same_bytes;  // false where a row only repeats a setting: the format stores no event for it
    } cases[] = {
        {"every column", every_column(), true},
        {"the converter's module of the example", converted_example(), true},
        {"a text module repeating its settings",
         module_of_text(module_text("[Ornament1]\nL0,4,-7\n\n[Sample1]\nTnE +004_ +00_ F_\ntNe -001^ +1F^ C- L\n",
                                    {row("C-4 1.1F ....", "D-4 1..8 ...."), row("E-4 1.1F ....", "R-- 1..8 ...."),
                                     row("--- 1F.. ....", "--- .... 1.03", "--- .... ....", "....", "03"),
                                     row("C-5 1F1F ....", "--- ...8 ....", "C-3 1... ....", "....", "03")},
                                    5, "0,L0")),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = written(c.module);
        const Module read = read_back(bytes);
        expect_same_header(read, c.module);
        // Rows are compared as they play, not cell by cell. The text module's second note names
        // sample 1 and ornament 1 again, and a setting that changes nothing leaves no trace in the
        // file to read back.
        EXPECT_EQ(checks::played_rows(read), checks::played_rows(c.module));
        EXPECT_EQ(play::play_frames(read), play::play_frames(c.module));
        if (c.same_bytes) {
            // Writing the module just read must give the same file, so nothing was lost or
            // reordered in either direction.
            EXPECT_EQ(written(read), bytes);
        }
    }
}

TEST(Pt3Reader, KeepsThePatternNumbersOfTheFile) {
    Module module = every_column();
    // The new pattern is number 2 and must be in the order before writing, since the writer stores
    // only patterns that are played.
    module.patterns.push_back(Pattern(3));
    module.order = {0, 1, 2};
    std::string bytes = written(module);
    // A position byte is the pattern number times 3, so 6 names pattern 2. The third position
    // keeps its written value, also 6.
    bytes[0xC9] = 6;  // positions: patterns 2, 0, 2
    bytes[0xCA] = 0;
    const Module read = read_back(bytes);
    EXPECT_EQ(read.order, (std::vector<std::uint8_t>{2, 0, 2}));
    ASSERT_EQ(read.patterns.size(), 3U);
    // Pattern 1 still has its streams in the file, but no position names it now. Its place stays
    // empty so that pattern 2 keeps its number.
    EXPECT_FALSE(read.patterns[1]);
    ASSERT_TRUE(read.patterns[2]);
    EXPECT_EQ(read.patterns[2]->size(), 3U);
}

TEST(Pt3Reader, TakesTheHeaderAsPlayersDo) {
    Module module = every_column();
    module.version = 7;
    std::string bytes = written(module);
    EXPECT_EQ(bytes.substr(0, 14), "ProTracker 3.7");
    EXPECT_EQ(read_back(bytes).version, 7);
    // 0x0D is the index of the digit after "ProTracker 3.". The writer's version 6 header has a
    // letter there, which is why a non-digit has to mean 6.
    bytes[0x0D] = 'x';  // not a digit: 3.6
    EXPECT_EQ(read_back(bytes).version, 6);
    bytes[0x63] = 9;  // no such note table: table 0
    EXPECT_EQ(read_back(bytes).note_table, 0);
    // Title and author are fields of 32 characters with " by " between them at 0x3E. Without that
    // mark the 68 characters are one text: 10 of title, 22 spaces, the 4 new ones and the author,
    // its trailing spaces dropped.
    bytes.replace(0x3E, 4, "_BY_");  // no " by ": title and author are one title
    EXPECT_EQ(read_back(bytes).title, "Round trip" + std::string(22, ' ') + "_BY_tests");
}

// The file of one pattern of 4 rows: A's stream starts at 0xD1, B's at 0xDE.
std::string small_file() {
    // The tests below patch this file at fixed offsets. Another position would move the pattern
    // table and the streams, and any change in the stored data would move the addresses in the
    // expected messages.
    Module module = base_module();
    Pattern pattern(4);
    pattern[0].voices[0] = with_command(cell(kC4, 1, 15, 0, 2), kSlideDown, 1, 3);
    pattern[1].voices[1] = cell(kC4 + 4, 3, 8);
    pattern[2].voices[0] = cell(Cell::kRelease, 0, 0);
    module.patterns = {pattern};
    module.order = {0};
    return written(module);
}

TEST(Pt3Reader, EveryCutOfAFileIsRefusedCleanly) {
    const std::string bytes = small_file();
    // The whole file has to be accepted first, or the loop would pass for a reason that has
    // nothing to do with the cut.
    ASSERT_TRUE(read_pt3_module(bytes).module);
    // Goes up to one byte short of the full size, where only the last step of ornament 2 is
    // missing, so even the final byte has to be noticed.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const Pt3ReadResult read = read_pt3_module(std::string_view(bytes).substr(0, size));
        EXPECT_FALSE(read.module) << size;
        EXPECT_FALSE(read.why.empty()) << size;
    }
}

// Low byte first, as the file stores its offsets: 0xF000 gives 00 F0. The list builds exactly two
// characters, so zero bytes are kept.
std::string word(std::uint16_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

// The file with `stream` added at its end as the stream of all three channels.
std::string a_stream_of(const std::string& bytes, const std::string& stream) {
    // The stream goes after all other data, so where it ends the file ends too. For small_file()
    // that is 0x0102: in B1 02 D0 D1 the first event takes three bytes and two rows, so the next
    // one is at 0x0105 in row 2.
    std::string damaged = bytes;
    const std::string at = word(static_cast<std::uint16_t>(damaged.size()));
    damaged += stream;
    // 0xCB is where pattern 0's three channel offsets start, two bytes each. Channel A comes
    // first, so it is the one the messages name.
    return damaged.replace(0xCB, 6, at + at + at);
}

TEST(Pt3Reader, DamagedFilesAreRefusedWithWhatAndWhere) {
    const std::string good = small_file();
    // Pins the bytes that the patches below rely on: one position, its end mark 0xFF, then channel
    // A's offset 0x00D1. The last four bytes are compared with themselves, which leaves the
    // offsets of B and C open.
    ASSERT_EQ(good.substr(0xC9, 8), std::string("\x00\xFF\xD1\x00", 4) + good.substr(0xCD, 4));
    // Each D0 ends a one-row event, so 600 of them pass the limit of 256 rows long before the file
    // runs out.
    const std::string endless(600, '\xD0');  // `---` rows, never an end mark
    // Sample 1 is searched for by its bytes, as its place depends on the length of the streams
    // before it.
    const std::size_t sample_one = good.find(std::string("\x00\x01\x00\x8F", 4));  // loop 0, 1 line
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"another file", "MThd" + good.substr(4), "it does not start with the .pt3 header"},
        {"speed 0", std::string(good).replace(0x64, 1, 1, '\0'), "a speed of 0 frames a row (at byte 0x0064)"},
        {"a position not a multiple of 3", std::string(good).replace(0xC9, 1, 1, '\x04'),
         "position 0 at byte 0x00C9 is not a multiple of 3"},
        {"no end of the position list", good.substr(0, 0xC9) + std::string(300, '\0'),
         "the position list has no end mark within 255 positions"},
        {"the pattern table misplaced", std::string(good).replace(0x67, 2, word(0xCC)),
         "the pattern table's offset 0x00CC is not 0x00CB, right after the position list"},
        {"a channel offset past the file", std::string(good).replace(0xCB, 2, word(0xF000)),
         "pattern 0: a channel offset 0xF000 outside the pattern data"},
        {"a channel offset in the header", std::string(good).replace(0xCD, 2, word(0x10)),
         "pattern 0: a channel offset 0x0010 outside the pattern data"},
        {"a stream that never ends", a_stream_of(good, endless),
         "pattern 0, channel A has no end mark within 256 rows"},
        {"a stream running off the file", a_stream_of(good, "\xB1\x02\xD0\xD1"),
         "pattern 0, channel A, row 2, the event at 0x0105: its stream runs past the end of the file"},
        {"a parameter off the file", a_stream_of(good, "\x01\xD0\x02"),
         "pattern 0, channel A, row 0, the event at 0x0102: its parameters run past the end of the file"},
        {"a delay of two digits", a_stream_of(good, std::string("\x01\xD0\x10\x01\x00\x00", 6)),
         "pattern 0, channel A, row 0, the event at 0x0102: a delay of 16 (at most 15)"},
        {"a slide step past a byte", a_stream_of(good, std::string("\x01\xD0\x00\x00\x01\x00", 6)),
         "a slide step of 256 (the module holds -256 to 255)"},
        {"a long on/off", a_stream_of(good, std::string("\x05\xD0\x10\x01\x00", 5)),
         "an on/off effect of more than 15 frames"},
        {"a sample past the file", std::string(good).replace(0x6B, 2, word(0x9000)),
         "sample 1 at 0x9000: the file ends inside it"},
        {"an unplayed sample past what players read", std::string(good).replace(0x6D, 2, word(0xC000)),
         "the offset 0xC000 at byte 0x006D lies past what players read"},
        {"an ornament past what players read", std::string(good).replace(0xC7, 2, word(0xDA00)),
         "the offset 0xDA00 at byte 0x00C7 lies past what players read"},
        {"a sample of no lines", std::string(good).replace(sample_one + 1, 1, 1, '\0'),
         ": 0 lines (1 to 64)"},
        {"a sample looping past its end", std::string(good).replace(sample_one, 1, 1, '\x01'),
         ": it loops to line 1 of 1"},
        {"no sample stored", std::string(good).replace(0x6B, 2, word(0)).replace(0x6F, 2, word(0)),
         "none of the samples the patterns play is stored"},
        {"an ornament looping past its end", std::string(good).replace(good.size() - 5, 1, 1, '\x03'),
         "ornament 2 at "},
    };
    for (const auto& c : cases) {
        const Pt3ReadResult read = read_pt3_module(c.bytes);
        EXPECT_FALSE(read.module) << c.what;
        // The message need only be contained in the reason, so cases whose offsets depend on the
        // layout can leave the address out.
        EXPECT_NE(read.why.find(c.message), std::string::npos) << c.what << ": " << read.why;
    }
}

TEST(Pt3Reader, WavOfAPt3IsTheWavOfItsTextModule) {
    ScratchDir dir;
    write_bytes(dir.file("tune.mid"), fixtures::read_example("tune.mid"));
    ASSERT_EQ(run_in(dir, {"--auto", "@tune.mid", "@tune.txt"}).status, 0);
    ASSERT_EQ(run_in(dir, {"--auto", "--format", "pt3", "@tune.mid", "@tune.pt3"}).status, 0);
    const Outcome from_pt3 = run_in(dir, {"--wav", "@a.wav", "@tune.pt3"});
    ASSERT_EQ(from_pt3.status, 0) << from_pt3.errors;
    ASSERT_EQ(run_in(dir, {"--wav", "@b.wav", "@tune.txt"}).status, 0);
    const std::string sound = read_bytes(dir.file("a.wav"));
    // A plain WAV header takes 44 bytes, so a larger file holds sound. Two files with no sound
    // would also compare equal.
    EXPECT_GT(sound.size(), 44U);
    // Compared inside EXPECT_TRUE, so that a failure does not print two whole sound files.
    EXPECT_TRUE(sound == read_bytes(dir.file("b.wav")));

    // With the text gone, the sound can come only from the .pt3. No output is named here, so the
    // program must derive tune.wav from the input's name.
    fs::remove(dir.file("tune.txt"));
    ASSERT_EQ(run_in(dir, {"--wav", "@tune.pt3"}).status, 0);
    EXPECT_TRUE(read_bytes(dir.file("tune.wav")) == sound);
}

TEST(Pt3Reader, DamagedPt3InputWritesNothing) {
    ScratchDir dir;
    // The cut at 0xD5 keeps the header, the position list and the pattern table, but only four
    // bytes of channel data, so the damage shows up in pattern 0.
    write_bytes(dir.file("bad.pt3"), small_file().substr(0, 0xD5));
    const Outcome out = run_in(dir, {"--wav", "@bad.wav", "@bad.pt3"});
    EXPECT_NE(out.status, 0);
    EXPECT_FALSE(fs::exists(dir.file("bad.wav")));
    EXPECT_EQ(out.errors.rfind("quellaro: cannot play '", 0), 0U) << out.errors;
    EXPECT_NE(out.errors.find("': pattern 0"), std::string::npos) << out.errors;
    // The first line break must also be the last character, so the reason takes one line and ends
    // with it.
    EXPECT_EQ(out.errors.find('\n'), out.errors.size() - 1) << "one line";
}

}  // namespace
}  // namespace quellaro::module
