// What the tracker's readers require of a Vortex Tracker II text module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace checks {

// Every way `text` breaks the text module format, and every cell that plays
// differently from the .pt3 the tracker makes of it; empty when it loads and
// both forms play alike.
std::vector<std::string> check_module(std::string_view text);

}  // namespace checks
