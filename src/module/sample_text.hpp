// A sample line as the text module spells it, `TnE +004_ +00_ F_ L`, read
// into a SampleLine and written back: tone, noise and envelope mask, the tone
// offset (3 hex digits) and the noise offset (2), each with `^` when kept,
// the volume with its slide, and ` L` on the line the sample loops to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/module.hpp"

namespace quellaro::module {

struct SampleLineText {
    SampleLine line;
    bool loop = false;  // the line ends in ` L`
};

// Reads the line (trailing spaces already gone); false with `why` set when it
// does not have the shape above. A noise offset wraps into its 5 bits, as the
// binary module holds it.
bool parse_sample_line(std::string_view text, SampleLineText& parsed, std::string& why);

// The same, nullopt when it is not a sample line.
std::optional<SampleLineText> parse_sample_line(std::string_view text);

// The text of a line, ` L` added when it is the loop line.
std::string sample_line_text(const SampleLine& line, bool loop);

// A sample from its text lines; nullopt when a line is not a sample line or
// there are none or too many. Without an ` L` the sample loops to its first line.
std::optional<Sample> parse_sample(const std::vector<std::string_view>& lines);

}  // namespace quellaro::module
