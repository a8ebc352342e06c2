// Songs converted into modules named after them: one song with its console
// lines, or a batch with one line per song and a summary. Each song goes
// through the option form's conversion.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/options.hpp"

namespace quellaro {

// One song, its module beside it (or in --output-dir); the exit status.
int run_one_song(const std::string& input, const TrackerOptions& options, std::ostream& console,
                 std::ostream& errors);

// Every song in turn, the others still converted when one fails; exit 0
// only when all were.
int run_batch(const std::vector<std::string>& inputs, const TrackerOptions& options, std::ostream& console,
              std::ostream& errors);

}  // namespace quellaro
