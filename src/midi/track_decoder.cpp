#include "midi/track_decoder.hpp"

#include "midi/byte_reader.hpp"

namespace quellaro {
namespace {

constexpr std::size_t kMaxVarLenBytes = 4;
constexpr std::uint8_t kFirstStatus = 0x80;
constexpr std::uint8_t kFirstSystemStatus = 0xF0;
constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kQuarterFrame = 0xF1;
constexpr std::uint8_t kSongPosition = 0xF2;
constexpr std::uint8_t kSongSelect = 0xF3;
constexpr std::uint8_t kEscape = 0xF7;
constexpr std::uint8_t kMeta = 0xFF;

// Reads a length quantity and moves past it; false (cursor unmoved) when it runs past the end.
bool read_varlen_at(ByteReader& reader, VarLen& result) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kMaxVarLenBytes; ++i) {
        std::uint8_t byte = 0;
        if (!reader.peek(byte, i)) return false;
        value = (value << 7) | (byte & 0x7Fu);
        if (byte < 0x80) {
            result = VarLen{value, i + 1};
            reader.skip(i + 1);
            return true;
        }
    }
    result = VarLen{};  // four bytes with the top bit set: a runaway quantity reads as 0
    return true;
}

bool has_one_data_byte(std::uint8_t kind) { return kind == 0xC0 || kind == 0xD0; }

// Reads a length quantity and skips the payload it announces.
bool read_payload(ByteReader& reader, MidiEvent& event) {
    VarLen length;
    if (!read_varlen_at(reader, length)) return false;
    event.payload_position = static_cast<std::uint32_t>(reader.position());
    event.payload_length = length.value;
    return reader.skip(length.value);
}

bool read_data_byte(ByteReader& reader, std::int32_t& field) {
    std::uint8_t byte = 0;
    if (!reader.read_u8(byte)) return false;
    field = byte;
    return true;
}

bool read_channel_message(ByteReader& reader, std::uint8_t status, MidiEvent& event) {
    event.kind = status & 0xF0;
    event.channel = status & 0x0F;
    if (!read_data_byte(reader, event.data1)) return false;
    return has_one_data_byte(static_cast<std::uint8_t>(event.kind)) || read_data_byte(reader, event.data2);
}

bool read_system_message(ByteReader& reader, std::uint8_t status, MidiEvent& event) {
    event.kind = kSystem;
    event.channel = status & 0x0F;
    switch (status) {
        case kSysEx:
        case kEscape: return read_payload(reader, event);
        case kMeta: return read_data_byte(reader, event.data1) && read_payload(reader, event);
        case kQuarterFrame:
        case kSongSelect: return read_data_byte(reader, event.data1);
        case kSongPosition: return read_data_byte(reader, event.data1) && read_data_byte(reader, event.data2);
        default: return true;
    }
}

// Reads the event at the cursor into `event`; false when it runs past the end.
bool read_event(ByteReader& reader, std::uint8_t running_status, MidiEvent& event) {
    std::uint8_t first = 0;
    if (!reader.peek(first)) return false;
    if (first < kFirstStatus && running_status == 0) return true;  // kind 0, no bytes taken
    std::uint8_t status = running_status;
    if (first >= kFirstStatus) reader.read_u8(status);
    return status >= kFirstSystemStatus ? read_system_message(reader, status, event)
                                        : read_channel_message(reader, status, event);
}

}  // namespace

std::optional<VarLen> read_varlen(std::string_view data, std::size_t position) {
    ByteReader reader(data, position);
    VarLen result;
    if (!read_varlen_at(reader, result)) return std::nullopt;
    return result;
}

std::optional<DecodedEvent> decode_event(std::string_view data, std::size_t position,
                                         std::uint8_t running_status) {
    ByteReader reader(data, position);
    DecodedEvent decoded;
    if (!read_event(reader, running_status, decoded.event)) return std::nullopt;
    decoded.size = reader.position() - position;
    return decoded;
}

bool TrackReader::next(MidiEvent& event) {
    if (reader_.at_end()) return false;
    ByteReader cursor = reader_;
    VarLen delta;
    event = MidiEvent{};
    if (!read_varlen_at(cursor, delta) || !read_event(cursor, running_status_, event)) {
        reader_.skip(reader_.remaining());
        return false;
    }
    event.delta = static_cast<std::int32_t>(delta.value);
    if (event.kind >= kNoteOff && event.kind < kSystem) {
        running_status_ = static_cast<std::uint8_t>(event.kind | event.channel);
    }
    reader_ = cursor;
    return true;
}

std::size_t count_events(std::string_view track) {
    TrackReader reader(track);
    std::size_t count = 0;
    for (MidiEvent event; reader.next(event);) ++count;
    return count;
}

std::vector<MidiEvent> decode_track(std::string_view track) {
    std::vector<MidiEvent> events;
    events.reserve(count_events(track));
    TrackReader reader(track);
    for (MidiEvent event; reader.next(event);) events.push_back(event);
    return events;
}

}  // namespace quellaro
