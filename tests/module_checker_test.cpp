#include "checks/module_checker.hpp"

#include <gtest/gtest.h>

#include <string>

#include "expected_text.hpp"

namespace checks {
namespace {

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return text.replace(at, what.size(), with);
}

TEST(CheckModule, AcceptsAWellFormedModule) {
    EXPECT_EQ(check_module(expected::kMelodyModule), std::vector<std::string>{});
}

TEST(CheckModule, RejectsWhatTheTrackerRefuses) {
    const std::string& good = expected::kMelodyModule;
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
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(check_module(text).empty()) << name;
}

TEST(CheckModule, AcceptsReleaseNotesAndLongPatterns) {
    std::string rows;
    for (int i = 0; i < 256; ++i) rows += "....|..|R-- .... ....|--- .... ....|B-8 .... ....\r\n";
    const std::string text = expected::kMelodyModule.substr(0, expected::kMelodyModule.find("....|..|C-4")) + rows;
    EXPECT_EQ(check_module(text), std::vector<std::string>{});
    EXPECT_FALSE(check_module(text + rows.substr(0, rows.find("\r\n") + 2)).empty());
}

}  // namespace
}  // namespace checks
