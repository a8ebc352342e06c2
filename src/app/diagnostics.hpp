// Diagnostic lines for standard error: one line each, "quellaro: " first.
#pragma once

#include <ostream>
#include <string_view>

namespace quellaro {

// Writes "quellaro: <message>" and a line end at once.
inline void report(std::ostream& errors, std::string_view message) {
    errors << "quellaro: " << message << '\n';
    errors.flush();
}

}  // namespace quellaro
