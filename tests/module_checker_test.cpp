/*
 * Feeds check_module whole module texts and judges it by the list of problems it returns, where an
 * empty list means the text is accepted. The texts are built from expected::kMelodyModule, for the
 * most part by swapping passages through `replaced`, so the tests depend on the exact wording of
 * that module's header, sample and rows. Several limits are tried from both sides: the largest
 * size is accepted in one test and one more is refused in another place.
 */
#include "checks/module_checker.hpp"

#include <gtest/gtest.h>

#include <string>

#include "expected_text.hpp"

namespace checks {
namespace {

// Swaps the first match only, so a passage that occurs more than once changes in one place. The
// passage has to occur: if it does not, the expectation fails and names it, and `replace` then
// throws std::out_of_range, so no test goes on with an unedited text.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return text.replace(at, what.size(), with);
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The base of the other tests: a refusal below says something about the edit only while the
// unedited module passes.
TEST(CheckModule, AcceptsAWellFormedModule) {
    EXPECT_EQ(check_module(expected::kMelodyModule), std::vector<std::string>{});
}

// A case passes on one problem or more, whatever the wording, so an edit should break a single
// rule if its name is to tell what was refused.
TEST(CheckModule, RejectsWhatTheTrackerRefuses) {
    const std::string& good = expected::kMelodyModule;
    // The module's first row: envelope period, noise period, then three cells. Row cases edit this
    // copy and then put it in place of the original, which keeps a short pattern such as
    // `....|..|` from matching elsewhere in the module.
    const std::string row = "....|..|C-4 .... ....|--- .... ....|--- .... ....";
    const std::pair<const char*, std::string> cases[] = {
        {"bare LF", replaced(good, "Speed=3\r\n", "Speed=3\n")},
        {"no final line end", good.substr(0, good.size() - 2)},
        {"not ASCII", replaced(good, "Title=", "Title=\xC3\xA9")},
        {"not first", "\r\n" + good},
        {"speed 0", replaced(good, "Speed=3", "Speed=0")},
        {"note table 4", replaced(good, "NoteTable=2", "NoteTable=4")},
        {"play order without L", replaced(good, "PlayOrder=L0", "PlayOrder=0")},
        {"play order of pattern 85", replaced(good, "PlayOrder=L0", "PlayOrder=L0,85")},
        {"unwritten pattern", replaced(good, "PlayOrder=L0", "PlayOrder=L0,1")},
        {"two empty lines", replaced(good, "\r\n[Sample1]", "\r\n\r\n[Sample1]")},
        {"no ornament", replaced(good, "[Ornament1]\r\nL0\r\n\r\n", "")},
        {"ornament 16", replaced(good, "[Ornament1]", "[Ornament16]")},
        {"no sample 1", replaced(good, "[Sample1]", "[Sample2]")},
        {"sample without loop", replaced(good, "C_ L\r\n", "C_\r\n")},
        {"bad sample line", replaced(good, "TnE +002_ +00_ E_", "TnE +002 +00_ E_")},
        {"pattern without rows", good.substr(0, good.find(row))},
        {"octave 9", replaced(good, "D-4", "D-9")},
        {"octave 0", replaced(good, "D-4", "D-0")},
        {"no such note", replaced(good, "D-4", "E#4")},
        {"short row", replaced(good, row, row.substr(1))},
        {"row out of layout", replaced(good, row, replaced(row, "|--- ....", "|--- ..x."))},
        {"unknown section", replaced(good, "[Pattern0]", "[Patern0]")},
        {"noise period 20", replaced(good, row, replaced(row, "....|..|", "....|20|"))},
        {"noise period of one digit", replaced(good, row, replaced(row, "....|..|", "....|1.|"))},
        {"envelope period", replaced(good, row, replaced(row, "....|..|", "0010|..|"))},
        {"sample not written", replaced(good, row, replaced(row, "C-4 ....", "C-4 2..."))},
        {"ornament not written", replaced(good, row, replaced(row, "C-4 ....", "C-4 1.2."))},
        {"ornament of 256 values", replaced(good, "[Ornament1]\r\nL0", "[Ornament1]\r\nL0" + repeated(",0", 255))},
        {"sample of 65 lines", replaced(good, "TnE +000_ +00_ C-\r\n", repeated("TnE +000_ +00_ C-\r\n", 57))},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(check_module(text).empty()) << name;
}

// What the drums, chords and bends write: noise periods, drum samples,
// ornaments and their end, slides, and the longest ornament and sample.
TEST(CheckModule, AcceptsTheFieldsOfDrumsChordsAndBends) {
    const std::string& good = expected::kMelodyModule;
    const std::string row = "....|..|C-4 .... ....|--- .... ....|--- .... ....";
    // `L0` and 254 more values make 255, one fewer than the ornament refused above.
    std::string text = replaced(good, "[Ornament1]\r\nL0", "[Ornament1]\r\nL0" + repeated(",0", 254));
    // One line becomes 56 here and 57 in the refused sample of 65 lines, so this sample has 64.
    // Sample 2 has to be written too, because the cell `2.1F` below uses it.
    text = replaced(text, "TnE +000_ +00_ C-\r\n", repeated("TnE +000_ +00_ C-\r\n", 56) + "\r\n[Sample2]\r\ntNe +000_ +00_ 0_ L\r\n");
    // Two rows replace one, and the line end left from the old row closes the second. Noise
    // periods are hexadecimal: 00 and 1F are the ends of the range, and 20 is refused above.
    text = replaced(text, row, "....|1F|C-4 2.1F 1102|--- .F0. 2F10|--- ...8 1100\r\n....|00|D-4 1.1. ....|R-- .... ....|--- .... ....");
    EXPECT_EQ(check_module(text), std::vector<std::string>{});
}

TEST(CheckModule, RejectsCellsThatPlayDifferentlyAsPt3) {
    const std::string& good = expected::kMelodyModule;
    const std::string row = "....|..|C-4 .... ....|--- .... ....|--- .... ....";
    const std::pair<const char*, std::string> cases[] = {
        {"a sample with no note", replaced(good, row, replaced(row, "|--- .... ....|---", "|--- 1... ....|---"))},
        {"a glide with no note", replaced(good, row, replaced(row, "|--- .... ....|---", "|--- .... 3104|---"))},
        {"a glide on a release", replaced(good, row, replaced(row, "|--- .... ....|---", "|R-- .... 3104|---"))},
        {"an envelope slide of 00", replaced(good, row, replaced(row, "C-4 .... ....", "C-4 .... A100"))},
        {"an envelope slide of dots", replaced(good, row, replaced(row, "C-4 .... ....", "C-4 .... A1.."))},
    };
    for (const auto& [name, text] : cases) {
        const std::vector<std::string> problems = check_module(text);
        // One problem exactly, so the edit trips no second rule. This also guards `problems[0]`,
        // and a wrong count ends the whole test, not just the case.
        ASSERT_EQ(problems.size(), 1u) << name;
        EXPECT_NE(problems[0].find("plays differently as a .pt3"), std::string::npos) << name << ": " << problems[0];
    }
    // The same commands where both forms play them alike.
    EXPECT_EQ(check_module(replaced(good, row, replaced(row, "C-4 .... ....", "C-4 1... 3104"))), std::vector<std::string>{});
    // A parameter of 01 is enough to pass; the same command with 00 or dots is refused above.
    EXPECT_EQ(check_module(replaced(good, row, replaced(row, "C-4 .... ....", "C-4 .... A101"))), std::vector<std::string>{});
}

TEST(CheckModule, AcceptsReleaseNotesAndLongPatterns) {
    std::string rows;
    for (int i = 0; i < 256; ++i) rows += "....|..|R-- .... ....|--- .... ....|B-8 .... ....\r\n";
    const std::string text = expected::kMelodyModule.substr(0, expected::kMelodyModule.find("....|..|C-4")) + rows;
    EXPECT_EQ(check_module(text), std::vector<std::string>{});
    // Repeats the first row with its line end, which makes 257 rows, one more than a pattern may
    // hold.
    EXPECT_FALSE(check_module(text + rows.substr(0, rows.find("\r\n") + 2)).empty());
}

}  // namespace
}  // namespace checks
