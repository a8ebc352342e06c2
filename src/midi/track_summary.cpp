/*
 * Answers two questions about a track by walking it with TrackReader: how many notes it starts,
 * and what its first name event says. An event cut short ends the walk, and what came before it
 * still counts.
 */
#include "midi/track_summary.hpp"

#include "midi/track_decoder.hpp"

namespace quellaro {
namespace {

constexpr std::int32_t kMetaChannel = track_walk::kMeta & 0x0F;  // 0xFF's low nibble

bool is_meta(const MidiEvent& event, std::int32_t type) {
    return event.kind == kSystem && event.channel == kMetaChannel && event.data1 == type;
}

}  // namespace

std::size_t count_note_ons(std::string_view track) {
    TrackReader reader(track);
    std::size_t count = 0;
    // A note-on with velocity 0 is a release, so it is left out.
    for (MidiEvent event; reader.next(event);) count += event.kind == kNoteOn && event.data2 != 0 ? 1 : 0;
    return count;
}

std::optional<std::string_view> track_name(std::string_view track) {
    TrackReader reader(track);
    for (MidiEvent event; reader.next(event);) {
        if (is_meta(event, kTrackNameMeta)) return track.substr(event.payload_position, event.payload_length);
    }
    return std::nullopt;
}

}  // namespace quellaro
