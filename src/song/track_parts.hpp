// The scan of a long track in parts at once. A walk can start only at the
// start of an event, in the running status and with the notes sounding
// that the bytes before it leave, none of which the bytes at a given place
// tell. So each part starts where a walk from a guessed place settles on
// events; a first walk of each part learns what it leaves (which keys it
// ends or starts, its programs and ticks), which gives the next part its
// start; and a second walk of each part counts from that start. A part
// start that the walk of the part before does not reach exactly, in the
// same running status, was a wrong guess: the track is then scanned whole.
#pragma once

#include <cstddef>
#include <string_view>

#include "song/song_info.hpp"

namespace quellaro {

// How a track is scanned in parts: into how many, on how many threads (the
// parts are walked in turn on fewer), and how many bytes a walk from a
// guessed place reads before it takes its place as a part's start.
struct PartsPlan {
    std::size_t parts = 2;
    std::size_t threads = 1;
    std::size_t warm_up = std::size_t{1} << 14;
};

// What scan_track finds, from the track walked in parts; `parts_walked`,
// when given, is set to the parts that counted (1 when the track was scanned whole).
TrackInfo scan_track_in_parts(std::string_view track, const ScanSettings& settings, TimingEvents* timing,
                              const PartsPlan& plan, std::size_t* parts_walked = nullptr);

}  // namespace quellaro
