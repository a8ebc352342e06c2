// One line of a text module's sample, `TnE +004_ +00_ F_` with an optional
// ` L` for the loop line, read into a SampleLine.
#pragma once

#include <string>
#include <string_view>

#include "module/module.hpp"

namespace quellaro::module {

struct SampleLineText {
    SampleLine line;
    bool loop = false;  // the line ends in ` L`
};

// Reads the line (trailing spaces already gone); false with `why` set when it
// does not have the shape above.
bool parse_sample_line(std::string_view text, SampleLineText& parsed, std::string& why);

}  // namespace quellaro::module
