#include "midi/track_decoder.hpp"

namespace quellaro {

std::optional<VarLen> read_varlen(std::string_view data, std::size_t position) {
    ByteReader reader(data, position);
    VarLen result;
    if (!track_walk::read_varlen(reader, result)) return std::nullopt;
    return result;
}

std::optional<DecodedEvent> decode_event(std::string_view data, std::size_t position,
                                         std::uint8_t running_status) {
    ByteReader reader(data, position);
    DecodedEvent decoded;
    if (!track_walk::read_event(reader, running_status, decoded.event)) return std::nullopt;
    decoded.size = reader.position() - position;
    return decoded;
}

std::size_t count_events(std::string_view track) {
    TrackReader reader(track);
    std::size_t count = 0;
    for (MidiEvent event; reader.next(event);) ++count;
    return count;
}

std::vector<MidiEvent> decode_track(std::string_view track) {
    // Room for the events of a track of common events, one walk instead of
    // a count first: most take three bytes or more in running status.
    constexpr std::size_t kBytesPerCommonEvent = 3;
    std::vector<MidiEvent> events;
    events.reserve(track.size() / kBytesPerCommonEvent + 1);
    TrackReader reader(track);
    for (MidiEvent event; reader.next(event);) events.push_back(event);
    return events;
}

}  // namespace quellaro
