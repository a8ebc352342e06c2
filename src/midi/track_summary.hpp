// What a track holds at a glance, for choosing and naming tracks: how many
// notes it starts and the name its first track-name event gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quellaro {

// The meta-event type of a track name (also used for a sequence name).
constexpr std::int32_t kTrackNameMeta = 0x03;

// The note-ons with a velocity above 0 in a track's bytes (any note number).
std::size_t count_note_ons(std::string_view track);

// The raw payload bytes of the track's first track-name meta event; nullopt
// when it has none. The view points into `track`.
std::optional<std::string_view> track_name(std::string_view track);

}  // namespace quellaro
