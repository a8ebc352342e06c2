// The names of modules the user did not type, made from the input's name as
// given (UTF-8 on Windows, bytes elsewhere), so every other character of it
// is kept exactly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quellaro {

// The module beside the input: its extension (the last dot of its file name,
// unless the name starts with it) replaced by `extension`, or it added.
std::string module_name_for(std::string_view input, std::string_view extension = ".txt");

// The same file name in `folder`.
std::string module_name_in(std::string_view input, std::string_view folder, std::string_view extension = ".txt");

// "song (2).txt" for "song.txt" and 2: the number before the extension.
std::string numbered_name(std::string_view name, unsigned number);

// `name`, or the first of its numbered names up to "name (999)", that `usable`
// accepts; nullopt when none is.
std::optional<std::string> first_usable_name(const std::string& name,
                                             const std::function<bool(const std::string&)>& usable);

// What two module names are compared by: the name, or on Windows, whose
// file names ignore case, the name with its ASCII letters in lower case.
std::string name_key(std::string_view name);

}  // namespace quellaro
