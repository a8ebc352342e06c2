// Reading the module's text back: its lines, as the check and the reader share them.
#pragma once

#include <string_view>
#include <vector>

namespace checks {

// The lines of a text, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace checks
