// Diagnostic lines for standard error: one line each, "quellaro: " first.
#pragma once

#include <ostream>
#include <string_view>

namespace quellaro {

// Writes "quellaro: <message>" and a line end at once. Control characters
// in the message (a line end in a file name, say) go out as '?', so each
// message stays one line; other bytes, UTF-8 included, go out as they are.
inline constexpr std::string_view kReportPrefix = "quellaro: ";

inline void report(std::ostream& errors, std::string_view message) {
    errors << kReportPrefix;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        errors << (byte < 0x20 || byte == 0x7F ? '?' : c);
    }
    errors << '\n';
    errors.flush();
}

}  // namespace quellaro
