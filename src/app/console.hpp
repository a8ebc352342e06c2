// Console lines for standard output: every LF is written as CR LF, and each
// message goes out at once.
#pragma once

#include <ostream>
#include <sstream>
#include <string_view>

namespace quellaro {

// The console texts of a file that cannot be converted.
inline constexpr std::string_view kNotMidi = "File not read or not MIDI. Exit now...\n";
inline constexpr std::string_view kDamaged = "File damaged or truncated. Exit now...\n";
inline constexpr std::string_view kNoTrack = "No track in file. Exit now...\n";
inline constexpr std::string_view kNotWritten = "File not written. Exit now...\n";

inline void say(std::ostream& console, std::string_view text) {
    for (char c : text) {
        if (c == '\n') console << '\r';
        console << c;
    }
    console.flush();
}

// "label=value" and a line end.
template <typename Value>
void say_value(std::ostream& console, std::string_view label, const Value& value) {
    std::ostringstream line;
    line << label << '=' << value << '\n';
    say(console, line.str());
}

}  // namespace quellaro
