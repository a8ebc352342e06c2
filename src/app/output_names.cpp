/*
 * Builds output file names by editing the input path as plain text, without touching the disk. Two
 * private helpers find where the file name and its extension start, and the naming functions cut
 * and join around those positions. Whether a candidate name will do is left to the caller's test,
 * and name_key gives the form in which names are compared.
 */
#include "app/output_names.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kSeparators = "/\\";  // Windows takes either
constexpr unsigned kMostNumberedNames = 999;  // "song (2).txt" to "song (999).txt"

// Where the file name starts: after the last separator.
std::size_t name_start(std::string_view path) {
    const std::size_t slash = path.find_last_of(kSeparators);
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Where the extension's dot is, or the end when there is none.
std::size_t extension_start(std::string_view path) {
    // The dot must lie past the first character of the file name, so "a.b/song" and ".hidden" both
    // count as having no extension.
    const std::size_t dot = path.rfind('.');
    return dot != std::string_view::npos && dot > name_start(path) ? dot : path.size();
}

}  // namespace

std::string module_name_for(std::string_view input, std::string_view extension) {
    return std::string(input.substr(0, extension_start(input))) + std::string(extension);
}

std::string module_name_in(std::string_view input, std::string_view folder, std::string_view extension) {
    const std::string beside = module_name_for(input, extension);
    const std::string name = beside.substr(name_start(beside));
    // Joining an empty folder with "/" would turn "song.txt" into "/song.txt", a path at the root.
    if (folder.empty()) return name;
    const bool ends_in_separator = kSeparators.find(folder.back()) != std::string_view::npos;
    return std::string(folder) + (ends_in_separator ? "" : "/") + name;
}

std::string numbered_name(std::string_view name, unsigned number) {
    const std::size_t dot = extension_start(name);
    return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" + std::string(name.substr(dot));
}

// Numbers start at 2 because the plain name stands for the first, so `usable` is called at most
// 999 times.
std::optional<std::string> first_usable_name(const std::string& name,
                                             const std::function<bool(const std::string&)>& usable) {
    if (usable(name)) return name;
    for (unsigned number = 2; number <= kMostNumberedNames; ++number) {
        std::string candidate = numbered_name(name, number);
        if (usable(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string name_key(std::string_view name) {
    std::string key(name);
#ifdef _WIN32
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
#endif
    return key;
}

}  // namespace quellaro
