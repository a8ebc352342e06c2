// The six-voice (TurboSound) conversion judged by what its two modules play
// together: the first module checked as the one-chip module it must equal,
// the second read back beside it, and the song's notes against all six voices.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks/tracker_checks.hpp"

namespace checks {

struct SixVoiceReport {
    TrackerReport first;  // the first module alone, as the one-chip check judges it
    bool converted = false;
    std::uint64_t notes = 0;          // the song's notes (a key struck twice at a tick by one track once)
    // A cell of their name on their onset row, in any of the six voices; or,
    // for a note whose key another track or channel sounds, that key sounding there.
    std::uint64_t notes_written = 0;
    std::uint64_t melody_notes = 0;
    std::uint64_t melody_written = 0;
    std::uint64_t bass_notes = 0;
    std::uint64_t bass_written = 0;
    std::uint64_t inner_notes = 0;
    std::uint64_t inner_heard = 0;  // their pitch class sounds in one of the six voices on their onset row
    std::uint64_t false_cells = 0;  // of the second module: note cells where no note of that name starts
    std::uint64_t drum_rows = 0;    // rows of the module on which the song strikes a drum
    std::uint64_t drum_rows_heard = 0;  // of those, rows where a voice of either module strikes a drum sample
    std::vector<std::string> problems;
};

// Converts with `options` under --chips 2 and under --chips 1, and checks
// and measures the pair.
SixVoiceReport check_six_voices(std::string_view midi_bytes, const quellaro::TrackerOptions& options);

}  // namespace checks
