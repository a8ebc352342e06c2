/*
 * Replaces file patterns in an argument list by the sorted names they match. expand_wildcards
 * walks the arguments once, copies the program name, options and their values as typed, and hands
 * each remaining pattern to matches_of, which lists one folder and tests every name with
 * wildcard_matches. Matching works on whole UTF-8 characters, so no step may stop inside one.
 */
#include "app/wildcards.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/file_io.hpp"
#include "app/options.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kWildcards = "*?";
constexpr std::string_view kSeparators = "/\\";  // Windows takes either
constexpr std::string_view kEndOfOptions = "--";

// The length of the UTF-8 character starting at `at`: its lead byte and the
// continuation bytes after it.
std::size_t character_length(std::string_view text, std::size_t at) {
    // The first byte is counted unseen, so the length is at least 1 and a matching loop always
    // moves on. For the bytes C3 A9 the second has the top bits 10, which gives 2.
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) ++end;
    return end - at;
}

// Folds A to Z only; the bytes of longer UTF-8 characters pass unchanged.
char folded(char c, bool ignore_case) {
    return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the character of `pattern` at `p` is the one of `name` at `n`.
bool same_character(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n, bool ignore_case) {
    // Equal lengths are settled first, so the loop stays inside both texts.
    const std::size_t length = character_length(pattern, p);
    if (length != character_length(name, n)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (folded(pattern[p + i], ignore_case) != folded(name[n + i], ignore_case)) return false;
    }
    return true;
}

bool is_pattern(std::string_view argument) { return argument.find_first_of(kWildcards) != std::string_view::npos; }

// The files `pattern` matches, sorted, each with the pattern's folder as typed.
std::vector<std::string> matches_of(const std::string& pattern, bool ignore_case) {
    const std::size_t slash = pattern.find_last_of(kSeparators);
    const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    const std::string_view name_pattern = std::string_view(pattern).substr(folder.size());
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened throws nothing: the loop is skipped and
    // the empty result becomes the caller's "no file matches".
    std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".") : path_from_argument(folder),
                                                error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().u8string();
        const bool hidden = !name.empty() && name[0] == '.' && (name_pattern.empty() || name_pattern[0] != '.');
        if (!hidden && wildcard_matches(name_pattern, name, ignore_case)) names.push_back(name);
    }
    // Plain byte order, so "B.mid" comes before "a.mid".
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = folder + name;
    return names;
}

}  // namespace

// Walks both texts once and goes back only to the last star, since letting an earlier one take
// more cannot help. For "*ab" on "aab" the star first takes nothing, 'b' fails against the second
// 'a', the star then takes one character, and "ab" matches the rest.
bool wildcard_matches(std::string_view pattern, std::string_view name, bool ignore_case) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos;  // the last '*' seen, and where its match ends for now
    std::size_t star_end = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_end = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || same_character(pattern, p, name, n, ignore_case))) {
            // A '?' is one byte in the pattern but takes a whole character of the name.
            p += pattern[p] == '?' ? 1 : character_length(pattern, p);
            n += character_length(name, n);
        } else if (star != std::string_view::npos) {
            // The last star takes one more character, and the rest is tried again after it.
            p = star + 1;
            star_end += character_length(name, star_end);
            n = star_end;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up, so only trailing stars may remain: "a*" matches "a", "a?" does not.
    return p == pattern.size();
}

ExpandedArguments expand_wildcards(const std::vector<std::string>& args, bool ignore_case) {
    ExpandedArguments expanded;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool option = !options_ended && arg.rfind("--", 0) == 0;
        if (i == 0 || option || !is_pattern(arg)) {
            expanded.args.push_back(arg);
            if (option && arg == kEndOfOptions) options_ended = true;
            // An option written with '=' carries its value already. Otherwise the next argument is
            // copied with it, so a '*' in a value is never expanded.
            if (option && arg.find('=') == std::string::npos && option_takes_value(arg) && i + 1 < args.size()) {
                expanded.args.push_back(args[++i]);  // the option's value, as typed
            }
            continue;
        }
        const std::vector<std::string> matches = matches_of(arg, ignore_case);
        if (matches.empty()) {
            // The arguments gathered so far are returned too, so check the error before using
            // them.
            expanded.error = "no file matches '" + arg + "'";
            return expanded;
        }
        expanded.args.insert(expanded.args.end(), matches.begin(), matches.end());
    }
    return expanded;
}

}  // namespace quellaro
