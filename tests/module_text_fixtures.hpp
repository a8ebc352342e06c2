// Small text modules for the player's and the reader's tests: a header, the
// sections given and one pattern of the rows given.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/text_reader.hpp"

namespace text_modules {

// `sections` are whole `[Sample1]`/`[Ornament1]` sections, lines apart by LF.
inline std::string module_text(const std::string& sections, const std::vector<std::string>& rows, int speed = 6,
                               const std::string& order = "L0") {
    std::string text = "[Module]\nVortexTrackerII=1\nVersion=3.6\nTitle=test\nAuthor=tests\nNoteTable=2\nSpeed=" +
                       std::to_string(speed) + "\nPlayOrder=" + order + "\n\n" + sections + "\n[Pattern0]\n";
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

// A row of three cells, no envelope period and no noise unless given.
inline std::string row(const std::string& a = "--- .... ....", const std::string& b = "--- .... ....",
                       const std::string& c = "--- .... ....", const std::string& envelope = "....",
                       const std::string& noise = "..") {
    return envelope + "|" + noise + "|" + a + "|" + b + "|" + c;
}

inline quellaro::module::Module read(const std::string& text) {
    const quellaro::module::TextReadResult result = quellaro::module::read_text_module(text);
    EXPECT_TRUE(result.module.has_value()) << quellaro::module::describe_refusal(result);
    return result.module.value_or(quellaro::module::Module{});
}

// A steady sample: tone on, noise and envelope on as asked, full level.
constexpr const char* kSteadySample = "[Sample1]\nTnE +000_ +00_ F_ L\n";

}  // namespace text_modules
