// Reader of the Vortex Tracker II text module: its bytes into the module in
// memory, or the line that stops it and why. Takes CR LF or LF, trailing
// spaces, a missing last line end, sections in any order. A TurboSound text
// holds a second module from a line `[Module]` on; a third and all after it
// are ignored, as the tracker ignores them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "module/module.hpp"

namespace quellaro::module {

struct TextReadResult {
    std::optional<Module> module;  // empty when the text is refused
    std::optional<Module> second;  // of a TurboSound text: the module for the second chip
    std::size_t line = 0;          // the line refused, from 1; 0 for the module as a whole
    std::string why;
};

TextReadResult read_text_module(std::string_view bytes);

// "line 12: why" or "why": the refusal in one phrase.
std::string describe_refusal(const TextReadResult& result);

}  // namespace quellaro::module
