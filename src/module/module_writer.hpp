// Vortex Tracker II text module writer: a [Module] header with the play
// order, one ornament, one sample, and the rows as patterns of up to 255 rows
// (at most 48), each row holding one note cell per channel. Lines end in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "rows/rows.hpp"

namespace quellaro {

constexpr std::size_t kRowsPerPattern = 255;
constexpr std::size_t kMaxPatterns = 48;
static_assert(kRowsPerPattern * kMaxPatterns == kMaxStoredRows);

// Tracker name of a MIDI note number 0-127 ("C-4" for 60), octaves 1 to 8;
// "---" for any other number.
std::string_view note_name(std::int32_t note);

// The number of pattern sections the module of `row_count` rows holds.
std::size_t pattern_count(std::uint64_t row_count);

// The whole module text for the rows.
std::string module_text(const RowTable& table);

// Writes module_text(table) to `out`.
void write_module(std::ostream& out, const RowTable& table);

}  // namespace quellaro
