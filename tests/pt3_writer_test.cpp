// The binary .pt3 writer: a whole tiny module byte for byte, the channel
// streams' compact encoding case by case, every limit it refuses, and a
// module read back from its bytes playing the rows it was written from. The
// expected bytes are those the tracker's own compiler makes of the same
// modules as text (except where a module with no note stores sample 1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/pt3_reader.hpp"
#include "module/module.hpp"
#include "module/pt3_streams.hpp"
#include "module/pt3_writer.hpp"
#include "module/sample_text.hpp"
#include "module_cells.hpp"
#include "smf_builder.hpp"

namespace quellaro::module {
namespace {

using module_cells::with_command;
using smf::bytes;

// In a stream a note is stored as 0x50 plus its number, so these two appear below as 74 and 76.
constexpr std::uint8_t kC4 = 36;
constexpr std::uint8_t kD4 = 38;

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        // char may be signed, and then a byte such as 0xD1 would be negative and index kDigits
        // before its start. As unsigned it splits into 13 and 1, giving "D1".
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// Takes the ornament last and sets the envelope to 0, so the argument order differs from
// module_cells::cell, where the envelope comes before the ornament.
Cell note(std::uint8_t number, std::uint8_t sample = 1, std::uint8_t volume = 0, std::uint8_t ornament = 0) {
    return module_cells::cell(number, sample, volume, 0, ornament);
}

Cell release() {
    Cell cell;
    cell.note = Cell::kRelease;
    return cell;
}

Sample one_line_sample() { return parse_sample({"TnE +000_ +00_ F_ L"}).value(); }

// A module of one pattern: `rows` rows, `cells` in channel A from row 0.
Module one_pattern(const std::vector<Cell>& cells, std::size_t rows) {
    Module module;
    module.title = "Tiny";
    module.author = "Quellaro v1.0";
    module.speed = 3;
    module.order = {0};
    module.samples[1] = one_line_sample();
    module.ornaments[1] = Ornament{{0, 4, 7}, 0};
    Pattern pattern(rows);
    // `cells` must not be longer than `rows`, since the index is not checked. Rows past the last
    // cell stay empty, which is how the cases get trailing rows for the row counts.
    for (std::size_t r = 0; r < cells.size(); ++r) pattern[r].voices[0] = cells[r];
    module.patterns.emplace_back(pattern);
    return module;
}

std::string header_text(const std::string& title, const std::string& author) {
    // Both texts must fit 32 characters: the subtraction is unsigned, and a longer one would ask
    // for a huge run of spaces. The result is 30 + 32 + 4 + 32 + 1 = 99 bytes, so the note table
    // follows at 0x63.
    return "Vortex Tracker II 1.0 module: " + title + std::string(32 - title.size(), ' ') + " by " + author +
           std::string(32 - author.size(), ' ') + " ";
}

TEST(Pt3Writer, WritesATinyModuleByteForByte) {
    const Module module = one_pattern({note(kC4, 1, 15, 1), Cell{}, release(), with_command(Cell{}, kSetSpeed, 0, 4)}, 4);
    const Pt3Bytes written = pt3_module(module);
    ASSERT_TRUE(written.ok()) << written.error;
    // The offsets in the expected bytes follow from the sizes before them: channel A's 13 bytes
    // run from D1 to DE, B's 4 to E2, sample 1's 6 to E8 and ornament 0's 3 to EB. A change in one
    // part moves every later offset.
    std::string expected = header_text("Tiny", "Quellaro v1.0");
    expected += bytes({0x02, 0x03, 0x01, 0x00, 0xCB, 0x00});  // note table 2, speed 3, 1 position, loop 0, table at CB
    expected += bytes({0x00, 0x00, 0xE2, 0x00}) + std::string(60, '\0');  // sample 1 at E2
    expected += bytes({0xE8, 0x00, 0xEB, 0x00}) + std::string(28, '\0');  // ornaments 0 and 1
    expected += bytes({0x00, 0xFF, 0xD1, 0x00, 0xDE, 0x00, 0xDE, 0x00});  // pattern 0; C shares B's stream
    // D1, 41 and CF set sample 1, ornament 1 and volume 15; B1 02 74 is C-4 held for two rows; B1
    // 01 C0 is a release of one row. In 09 D0 04 the speed's parameter comes after the byte that
    // ends the row, and 00 ends the stream.
    expected += bytes({0xD1, 0x41, 0xCF, 0xB1, 0x02, 0x74, 0xB1, 0x01, 0xC0, 0x09, 0xD0, 0x04, 0x00});  // A
    expected += bytes({0xB1, 0x04, 0xD0, 0x00});                          // B: 4 empty rows
    expected += bytes({0x00, 0x01, 0x00, 0x8F, 0x00, 0x00});              // sample 1: TnE +000_ +00_ F_ L
    expected += bytes({0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x04, 0x07});  // ornament 0; ornament 1: L0,4,7
    EXPECT_EQ(hex(written.bytes), hex(expected));
}

// One encoding rule each, checked on channel A alone. `stream` is written as hex() prints it, with
// the end mark 00 included.
struct StreamCase {
    const char* what;
    std::vector<Cell> cells;  // channel A from row 0
    std::size_t rows;
    std::string stream;  // channel A's bytes
};

// Names no ornament and turns the envelope off. The writer stores it as 40 B0, ornament 0 and
// envelope off, even where no ornament was playing.
Cell ornament_off() {
    Cell cell;
    cell.envelope = kEnvelopeOff;
    return cell;
}

Cell volume_only(std::uint8_t volume) {
    Cell cell;
    cell.volume = volume;
    return cell;
}

TEST(Pt3Writer, EncodesChannelStreams) {
    // Settings are written only when they change. With notes in rows 0, 2 and 4 of 5, the count 2
    // is written once and covers the second note too; the last needs B1 01. A count of 256 wraps
    // to 00. Slide steps are 16-bit, low byte first: up by 0x10 is -16, stored as F0 FF.
    const std::vector<StreamCase> cases = {
        {"a note with sample, ornament and volume", {note(kC4, 2, 10, 3)}, 1, "D2 43 CA B1 01 74 00"},
        {"a release after a note", {note(kC4), release()}, 2, "D1 B1 01 74 C0 00"},
        {"empty rows counted into the note's event", {note(kC4)}, 5, "D1 B1 05 74 00"},
        {"a row count written only when it changes", {note(kC4), Cell{}, note(kD4), Cell{}, note(kC4)}, 5,
         "D1 B1 02 74 76 B1 01 74 00"},
        {"256 rows as row count 00", {note(kC4)}, 256, "D1 B1 00 74 00"},
        {"a sample and a volume written only when they change", {note(kC4, 1, 9), note(kD4, 1, 9), note(kC4, 2, 8)}, 3,
         "D1 C9 B1 01 74 76 D2 C8 74 00"},
        {"a slide down", {with_command(note(kC4), kSlideDown, 2, 3)}, 1, "D1 01 B1 01 74 02 03 00 00"},
        {"a slide up", {with_command(note(kC4), kSlideUp, 1, 0x10)}, 1, "D1 01 B1 01 74 01 F0 FF 00"},
        {"a slide ended without a note", {note(kC4), with_command(Cell{}, kSlideDown, 1, 0)}, 2,
         "D1 B1 01 74 01 D0 01 00 00 00"},
        {"a volume without a note", {note(kC4), volume_only(8)}, 2, "D1 B1 01 74 C8 D0 00"},
        {"the ornament-off cell", {note(kC4, 1, 0, 1), ornament_off()}, 2, "D1 41 B1 01 74 40 B0 D0 00"},
        {"an ornament-off cell with nothing to turn off", {note(kC4), ornament_off(), ornament_off()}, 3,
         "D1 B1 01 74 40 B0 B1 02 D0 00"},
        {"the same ornament again on a note, and on an empty row", {note(kC4, 1, 0, 1), note(kD4, 1, 0, 1),
                                                                    with_command(note(Cell::kNone, 0, 0, 1), 0, 0, 0)},
         3, "D1 41 B1 01 74 76 41 D0 00"},
        {"a speed change on an empty row", {note(kC4), with_command(Cell{}, kSetSpeed, 0, 4)}, 2,
         "D1 B1 01 74 09 D0 04 00"},
        {"speed 00 stores nothing", {note(kC4), with_command(Cell{}, kSetSpeed, 0, 0)}, 2, "D1 B1 02 74 00"},
        {"an empty pattern", {}, 3, "B1 03 D0 00"},
    };
    for (const StreamCase& c : cases) {
        Pattern pattern(c.rows);
        for (std::size_t r = 0; r < c.cells.size(); ++r) pattern[r].voices[0] = c.cells[r];
        // A new StreamUse for each case keeps what one stream used out of the next.
        StreamUse use;
        EXPECT_EQ(hex(pattern_streams(pattern, 6, use)[0]), c.stream) << c.what;
    }
}

TEST(Pt3Writer, WritesNoiseInChannelB) {
    Pattern pattern(3);
    pattern[0].voices[1] = note(kC4);
    // Rows 1 and 2 have the same noise, so one event covers both: 25 is 0x20 plus noise 5, and B1
    // 02 is its two rows.
    pattern[1].noise = 5;
    pattern[2].noise = 5;
    StreamUse use;
    // The noise is the chip's: channel B carries it, from 0 in each pattern.
    EXPECT_EQ(hex(pattern_streams(pattern, 6, use)[1]), "D1 B1 01 74 25 B1 02 D0 00");
}

TEST(Pt3Writer, WritesAnEnvelopeWithItsSampleAndOrnament) {
    Pattern pattern(1);
    // The period is stored high byte first, 00 10, unlike the file's offsets. In the expected
    // stream 1E carries the envelope 0E, 02 is sample 1 doubled, 40 is ornament 0 and 7B is note
    // 43.
    pattern[0].envelope_period = 0x0010;
    pattern[0].voices[0] = note(43, 1);
    pattern[0].voices[0].envelope = 0x0E;
    StreamUse use;
    EXPECT_EQ(hex(pattern_streams(pattern, 6, use)[0]), "1E 00 10 02 40 B1 01 7B 00");
}

TEST(Pt3Writer, StoresOnlyTheSamplesAndOrnamentsTheStreamsName) {
    // one_pattern() defines sample 1 and ornament 1, while the only note names sample 3 and
    // ornament 2, which are undefined. So both directions are tested: defined but not named, and
    // named but not defined.
    Module module = one_pattern({note(kC4, 3, 0, 2)}, 1);
    module.samples[2] = one_line_sample();  // defined, never named: not stored
    const Pt3Bytes written = pt3_module(module);
    ASSERT_TRUE(written.ok()) << written.error;
    std::string error;
    const auto read = checks::read_pt3(written.bytes, error);
    ASSERT_TRUE(read) << error;
    EXPECT_FALSE(read->samples[1]);
    EXPECT_FALSE(read->samples[2]);
    // Named but not defined: one silent line.
    ASSERT_TRUE(read->samples[3]);
    EXPECT_EQ(read->samples[3]->lines.size(), 1u);
    EXPECT_FALSE(read->samples[3]->lines[0].tone);
    EXPECT_EQ(read->samples[3]->lines[0].volume, 0);
    // Ornament 0 is stored although no cell names it.
    EXPECT_TRUE(read->ornaments[0]);
    EXPECT_FALSE(read->ornaments[1]);
    ASSERT_TRUE(read->ornaments[2]);
    EXPECT_EQ(read->ornaments[2]->steps, std::vector<std::int8_t>{0});
}

// With no note, no stream names a sample, so the rule of storing only what is named would leave
// the file without one. Sample 1 is the exception.
TEST(Pt3Writer, StoresSampleOneInAModuleWithNoNote) {
    const Pt3Bytes written = pt3_module(one_pattern({}, 1));
    std::string error;
    const auto read = checks::read_pt3(written.bytes, error);
    ASSERT_TRUE(read) << error;
    ASSERT_TRUE(read->samples[1]);  // players refuse a module that stores no sample it plays
    EXPECT_EQ(*read->samples[1], one_line_sample());
}

TEST(Pt3Writer, RenumbersAndSharesPatterns) {
    Module module = one_pattern({note(kC4)}, 2);
    // Patterns 1, 2 and 4 to 6 stay empty. That is allowed, because the order names none of them.
    module.patterns.resize(8);
    module.patterns[3] = Pattern(2);
    module.patterns[7] = *module.patterns[0];
    module.order = {3, 0, 7, 3};
    module.loop = 1;
    const Pt3Bytes written = pt3_module(module);
    std::string error;
    const auto read = checks::read_pt3(written.bytes, error);
    ASSERT_TRUE(read) << error;
    // Played patterns are renumbered in ascending order: 0 stays 0, 3 becomes 1 and 7 becomes 2,
    // so 3, 0, 7, 3 turns into 1, 0, 2, 1. The loop is a position, so it does not change.
    EXPECT_EQ(read->order, (std::vector<std::uint8_t>{1, 0, 2, 1}));
    EXPECT_EQ(read->loop, 1u);
    // Pattern 7 equals pattern 0: its streams are stored once.
    EXPECT_EQ(written.bytes.substr(0xCE, 6), written.bytes.substr(0xCE + 12, 6));
    EXPECT_EQ(checks::played_rows(*read), checks::played_rows(module));
}

TEST(Pt3Writer, NamesTheVersionOnlyForThreePointFiveAndSeven) {
    Module module = one_pattern({note(kC4)}, 1);
    // All three headers are 30 characters long, so the title starts at the same offset in each
    // version.
    for (const auto& [version, header] : std::vector<std::pair<int, std::string>>{
             {5, "ProTracker 3.5 compilation of "}, {6, "Vortex Tracker II 1.0 module: "}, {7, "ProTracker 3.7 compilation of "}}) {
        module.version = static_cast<std::uint8_t>(version);
        EXPECT_EQ(pt3_module(module).bytes.substr(0, 30), header);
    }
}

TEST(Pt3Writer, ReadsBackToTheRowsItWasWrittenFrom) {
    Module module = one_pattern({note(kC4, 1, 12, 1), with_command(Cell{}, kSlideUp, 2, 5), ornament_off(),
                                 volume_only(4), release(), note(kD4, 1, 0, 0)},
                                8);
    Pattern second(4);
    second[0].voices[2] = note(kC4 + 12, 1, 7);
    second[1].noise = 9;
    second[1].voices[1] = with_command(note(kC4), kSetSpeed, 0, 5);
    second[3].voices[0] = with_command(Cell{}, kSlideDown, 1, 0);
    // Becomes pattern 1, since one_pattern() already filled place 0. Playing it twice in a row
    // also tests that a pattern does not depend on settings left over from the one before.
    module.patterns.emplace_back(second);
    module.order = {0, 1, 1, 0};
    const Pt3Bytes written = pt3_module(module);
    ASSERT_TRUE(written.ok()) << written.error;
    std::string error;
    const auto read = checks::read_pt3(written.bytes, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->title, "Tiny");
    EXPECT_EQ(read->author, "Quellaro v1.0");
    EXPECT_EQ(read->speed, 3);
    EXPECT_EQ(read->note_table, 2);
    // Compares what is played, since a cell that only repeats a setting is not stored and could
    // not come back as it was.
    EXPECT_EQ(checks::played_rows(*read), checks::played_rows(module));
}

// `change` is a plain function pointer, so the lambdas in the table must capture nothing; it
// damages a module that is valid until then. `message` need only be part of the error.
struct Refusal {
    const char* what;
    void (*change)(Module&);
    const char* message;
};

// Rows that differ in every pattern and voice, so that nothing is shared.
void fill_past_the_size_limit(Module& module) {
    module.patterns.clear();
    module.order.clear();
    // 85 patterns of 256 rows in 3 voices make 65280 cells. Each takes at least a note byte and a
    // volume byte, as the volume changes on every row, so the streams need about twice the 65536
    // bytes allowed.
    for (std::size_t p = 0; p < kMaxPatterns; ++p) {
        Pattern pattern(kMaxPatternRows);
        for (std::size_t r = 0; r < pattern.size(); ++r) {
            for (std::size_t v = 0; v < kVoices; ++v) {
                // The notes alone would repeat: pattern 14 in voice 0 starts at 98 % 96 = 2, like
                // pattern 0 in voice 2. Their volumes start at 1 and 3, so the two streams still
                // differ and cannot be shared.
                pattern[r].voices[v] = note(static_cast<std::uint8_t>((p * 7 + r + v) % kNotes), 1,
                                            static_cast<std::uint8_t>(1 + (r + v) % 15));
            }
        }
        module.patterns.emplace_back(pattern);
        module.order.push_back(static_cast<std::uint8_t>(p));
    }
}

TEST(Pt3Writer, RefusesWhatTheFormatCannotHold) {
    // Most cases sit one step past a limit. Pattern 85 is one because a position is stored as the
    // number times 3: 84 gives 252, but 85 would give 255, the end mark of the position list.
    const std::vector<Refusal> refusals = {
        {"no position", [](Module& m) { m.order.clear(); }, "the play order has 0 positions; the format holds 1-255"},
        {"too many positions", [](Module& m) { m.order.assign(256, 0); },
         "the play order has 256 positions; the format holds 1-255"},
        {"a loop past the end", [](Module& m) { m.loop = 1; }, "the play order's loop is past its end"},
        {"a missing pattern", [](Module& m) { m.order = {0, 2}; }, "names pattern 2, which the module lacks"},
        {"pattern 85", [](Module& m) { m.order = {85}; }, "the format holds patterns 0-84"},
        {"a pattern of no rows", [](Module& m) { m.patterns[0]->clear(); }, "pattern 0 holds 0 rows (a pattern holds 1-256)"},
        {"257 rows", [](Module& m) { m.patterns[0]->resize(257); }, "pattern 0 holds 257 rows"},
        {"note 96", [](Module& m) { (*m.patterns[0])[0].voices[0].note = 96; }, "the format's notes are 0-95"},
        {"sample 32", [](Module& m) { (*m.patterns[0])[0].voices[0].sample = 32; }, "sample 32 (samples are 1-31)"},
        {"ornament 16", [](Module& m) { (*m.patterns[0])[0].voices[0].ornament = 16; }, "ornaments are 0-15"},
        {"volume 16", [](Module& m) { (*m.patterns[0])[0].voices[0].volume = 16; }, "volumes are 1-15"},
        {"noise 32", [](Module& m) { (*m.patterns[0])[0].noise = 32; }, "noise is 0-31"},
        {"a sample of 65 lines", [](Module& m) { m.samples[1]->lines.resize(65); }, "sample 1 has 65 lines"},
        {"a sample of no line", [](Module& m) { m.samples[1]->lines.clear(); }, "sample 1 has 0 lines"},
        {"an ornament of no step", [](Module& m) { m.ornaments[1]->steps.clear(); }, "ornament 1 has 0 steps"},
        {"an ornament of 256 steps", [](Module& m) { m.ornaments[1]->steps.resize(256); }, "ornament 1 has 256 steps"},
        {"speed 0", [](Module& m) { m.speed = 0; }, "speed is 0"},
        {"note table 5", [](Module& m) { m.note_table = 5; }, "note table 5"},
        {"more than 65536 bytes", fill_past_the_size_limit, "the format holds at most 65536 (its offsets are 16-bit)"},
    };
    for (const Refusal& refusal : refusals) {
        // Built again for every case, so that one change cannot cause the refusal expected of the
        // next.
        Module module = one_pattern({note(kC4)}, 1);
        refusal.change(module);
        const Pt3Bytes written = pt3_module(module);
        EXPECT_FALSE(written.ok()) << refusal.what;
        // A refusal must not hand over part of a file, so the bytes are empty whenever the error
        // is set.
        EXPECT_TRUE(written.bytes.empty()) << refusal.what;
        EXPECT_NE(written.error.find(refusal.message), std::string::npos) << refusal.what << ": " << written.error;
    }
}

TEST(SampleText, ReadsAndWritesSampleLines) {
    // A capital T, N or E switches its part on. The numbers are hexadecimal, so -10 reads as -16
    // and +FFF as 4095, and a closing _, - or + becomes 0, -1 or 1.
    const std::vector<std::pair<std::string_view, SampleLine>> lines = {
        {"TnE +004_ +00_ F_", SampleLine{true, false, true, 4, false, 0, false, 15, 0}},
        {"tNe -001^ -10^ C-", SampleLine{false, true, false, -1, true, -16, true, 12, -1}},
        {"TNE +FFF_ +0F_ 0+", SampleLine{true, true, true, 0xFFF, false, 15, false, 0, 1}},
    };
    for (const auto& [text, line] : lines) {
        const auto read = parse_sample_line(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->line, line) << text;
        EXPECT_FALSE(read->loop);
        // Writing must give the very same text back, with signs and leading zeros in place. The
        // loop mark is not part of SampleLine, so it is passed separately.
        EXPECT_EQ(sample_line_text(line, false), text);
        EXPECT_EQ(sample_line_text(line, true), std::string(text) + " L");
    }
    // Each text breaks one rule: the closing mark is missing, a letter is not T, N or E, G is no
    // hex digit, X stands where only L may, a sign is missing, or there is nothing at all.
    for (std::string_view bad : {"TnE +004_ +00_ F", "TxE +004_ +00_ F_", "TnE +004_ +00_ G_",
                                 "TnE +004_ +00_ F_ X", "TnE 0004_ +00_ F_", ""}) {
        EXPECT_FALSE(parse_sample_line(bad)) << bad;
    }
    const auto sample = parse_sample({"TnE +000_ +00_ F_", "TnE +000_ +00_ C_ L"});
    ASSERT_TRUE(sample);
    // The loop counts lines from 0, so an L on the second line gives 1.
    EXPECT_EQ(sample->loop, 1u);
}

}  // namespace
}  // namespace quellaro::module
