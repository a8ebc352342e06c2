// The text module of a module in memory, as the tracker opens it for
// editing: the [Module] header, the ornaments, the samples and the patterns,
// each section after an empty line. Lines end in CR LF.
#pragma once

#include <string>

#include "module/module.hpp"

namespace quellaro::module {

std::string module_text(const Module& module);

}  // namespace quellaro::module
