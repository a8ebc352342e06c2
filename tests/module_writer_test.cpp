/*
 * Gives the module writer row tables built by hand and checks the text it returns, either whole
 * against expected::kMelodyModule or by searching it for rows, play orders and pattern sections. A
 * table carries a row count apart from its stored rows, and `table_of` uses this to ask for songs
 * far longer than memory would hold. `pattern_sizes` then reads the text back to show how the
 * writer divided the rows.
 */
#include "module/module_writer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "expected_text.hpp"

namespace quellaro {
namespace {

// Everything of the melody's module up to its first row.
const std::string kUpToFirstRow =
    expected::kMelodyModule.substr(0, expected::kMelodyModule.find("[Pattern0]\r\n") + 12);

const std::string kEmptyRow = "....|..|--- .... ....|--- .... ....|--- .... ....\r\n";

// Stores at most kMaxStoredRows copies of `row` but keeps the full `count`, so a table of 2^40
// rows stays small.
RowTable table_of(std::uint64_t count, TrackerRow row = {}) {
    RowTable table;
    table.count = count;
    table.rows.assign(static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxStoredRows)), row);
    return table;
}


std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Row counts of the pattern sections, in file order.
std::vector<std::size_t> pattern_sizes(const std::string& text) {
    std::vector<std::size_t> sizes;
    for (auto pos = text.find("[Pattern"); pos != std::string::npos; pos = text.find("[Pattern", pos + 1)) {
        const auto end = text.find("\r\n\r\n", pos);
        // Keeps the line end of the last row but not the empty line after it; the last section
        // runs to the end of the text.
        const std::string section = text.substr(pos, end == std::string::npos ? std::string::npos : end + 2 - pos);
        // One line end belongs to the `[PatternN]` line: a section with two line ends has one row.
        sizes.push_back(occurrences(section, "\r\n") - 1);
    }
    return sizes;
}

TEST(WriteModule, TwoRowsInVoiceOne) {
    RowTable table;
    table.rows = {TrackerRow{{60, kNoNote, kNoNote}}, TrackerRow{{62, kNoNote, kNoNote}}};
    table.count = 2;
    EXPECT_EQ(module_text(table), expected::kMelodyModule);
}

TEST(WriteModule, StreamsTheModuleText) {
    // 300 rows go past the 255 of one pattern, so the streamed text includes a change of pattern.
    const RowTable table = table_of(300, TrackerRow{{60, 64, 67}});
    std::ostringstream out;
    write_module(out, table);
    EXPECT_EQ(out.str(), module_text(table));
}

TEST(WriteModule, AllThreeVoices) {
    RowTable table;
    // Keys 0 and 127 lie outside the octaves that can be written and are moved by whole octaves,
    // to C-1 and G-8.
    table.rows = {TrackerRow{{0, 61, 127}}};
    table.count = 1;
    const std::string text = module_text(table);
    EXPECT_NE(text.find("\r\n....|..|C-1 .... ....|C#4 .... ....|G-8 .... ....\r\n"), std::string::npos);
}

TEST(WriteModule, NoRowsStillWritesOneEmptyPattern) {
    EXPECT_EQ(module_text(table_of(0)), kUpToFirstRow + kEmptyRow);
}

// A pattern takes 255 rows and a module 48 patterns, so 12,240 rows fit and later ones are cut.
// 256 rows become 255 and 1. The rows are all alike, yet each pattern is written out in full:
// equal patterns are not shared.
TEST(WriteModule, PatternBoundaries) {
    struct Case {
        std::uint64_t rows;
        std::string play_order;
        std::vector<std::size_t> pattern_rows;
    };
    std::string all_48 = "PlayOrder=L0";
    for (int i = 1; i < 48; ++i) all_48 += "," + std::to_string(i);
    const std::vector<std::size_t> full_48(48, 255);
    const Case cases[] = {
        {1, "PlayOrder=L0", {1}},
        {254, "PlayOrder=L0", {254}},
        {255, "PlayOrder=L0", {255}},
        {256, "PlayOrder=L0,1", {255, 1}},
        {48 * 255, all_48, full_48},
        {48 * 255 + 1, all_48, full_48},
        {std::uint64_t{1} << 40, all_48, full_48},
    };
    for (const Case& c : cases) {
        const std::string text = module_text(table_of(c.rows));
        // The line end and empty line after the play order keep `L0` from matching the start of
        // `L0,1`.
        EXPECT_NE(text.find(c.play_order + "\r\n\r\n"), std::string::npos) << c.rows;
        EXPECT_EQ(pattern_sizes(text), c.pattern_rows) << c.rows;
        const std::string last = "[Pattern" + std::to_string(c.pattern_rows.size() - 1) + "]\r\n";
        EXPECT_NE(text.find(last), std::string::npos) << c.rows;
    }
}

// The octave is the key divided by 12, less one, held between 1 and 8: 60 gives 4, 12 would give 0
// and becomes 1, 120 would give 9 and becomes 8. Numbers outside 0 to 127 give the empty note.
TEST(NoteName, OctavesRunFromOneToEight) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "C-1"},  {12, "C-1"}, {24, "C-1"}, {35, "B-1"}, {36, "C-2"}, {60, "C-4"}, {61, "C#4"},
        {69, "A-4"}, {119, "B-8"}, {120, "C-8"}, {127, "G-8"}, {-1, "---"}, {128, "---"}, {255, "---"},
    };
    for (const auto& [note, name] : cases) EXPECT_EQ(note_name(note), name) << note;
}

}  // namespace
}  // namespace quellaro
