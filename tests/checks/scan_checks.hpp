// The one-walk track scan judged against a plain replay of the full decoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "midi/track_decoder.hpp"
#include "song/song_info.hpp"

namespace checks {

// scan_track as the obvious loop over the track's events as decode_track
// gives them, each note-on tested against the grids with starts_on_row.
quellaro::TrackInfo reference_scan_track(std::string_view track, const quellaro::ScanSettings& settings,
                                         quellaro::TimingEvents* timing);
// The same over `events`, the result of decode_track(track).
quellaro::TrackInfo reference_scan_events(std::string_view track, const std::vector<quellaro::MidiEvent>& events,
                                          const quellaro::ScanSettings& settings, quellaro::TimingEvents* timing);

// Every field where two scans differ, by name; empty when they agree.
std::vector<std::string> scan_differences(const quellaro::TrackInfo& a, const quellaro::TrackInfo& b);

// Scans the track with scan_track and with the reference under the file's
// division and a spread of others (SMPTE ones among them) and channel sets,
// and adds a problem, prefixed with `where`, for every difference in a field
// or in the timing events.
void check_scan(std::string_view track, std::uint16_t division, const std::string& where,
                std::vector<std::string>& problems);

}  // namespace checks
