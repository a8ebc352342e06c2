// Wildcards in file arguments expanded as a shell expands them, for the
// Windows console, which hands `quellaro *.mid` the pattern itself: `*`
// matches any run of characters and `?` one, in the last part of the path;
// the matches come sorted; a name starting with a dot is matched only by a
// pattern starting with one; and a pattern that matches nothing is an error
// that names it. Windows allows neither character in a file name, so an
// argument holding one is always a pattern there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quellaro {

// Whether `name` (UTF-8) is matched by `pattern`, letters compared without
// case when `ignore_case` (as Windows compares file names).
bool wildcard_matches(std::string_view pattern, std::string_view name, bool ignore_case);

struct ExpandedArguments {
    std::vector<std::string> args;  // each pattern replaced by its matches
    std::string error;              // the first pattern that matched nothing, said; empty when none
};

// The arguments (program name first) with each pattern outside the options
// replaced by the files it matches. Options ("--name", "--name=value") and
// the value after an option that takes one stay as they are; after "--"
// every argument is a file.
ExpandedArguments expand_wildcards(const std::vector<std::string>& args, bool ignore_case);

}  // namespace quellaro
