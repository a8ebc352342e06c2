// Track event decoder: walks the bytes of one track chunk and yields one
// MidiEvent per event, with the delta time that precedes it.
//
// Running status is honoured: a data byte where a status byte is expected
// repeats the last channel status (0x80-0xEF); meta and system events leave it
// unchanged. With no channel status seen yet, such a byte yields a record of
// kind 0 that takes no bytes, and the walk reads the byte again as a delta.
// An event or length quantity that would run past the end of the data ends
// the walk unrecorded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "midi/byte_reader.hpp"

namespace quellaro {

struct MidiEvent {
    std::int32_t delta = 0;    // ticks before the event
    std::int32_t kind = 0;     // status & 0xF0 for channel messages, 0xF0 for 0xF0-0xFF, 0 for none
    std::int32_t channel = 0;  // status & 0x0F (the system sub-type for kind 0xF0)
    std::int32_t data1 = 0;    // first data byte, or the meta type for 0xFF
    std::int32_t data2 = 0;    // second data byte of three-byte messages
    std::uint32_t payload_position = 0;  // sysex, escape and meta: index of the first payload byte
    std::uint32_t payload_length = 0;    // sysex, escape and meta: payload bytes
};

constexpr std::int32_t kNoteOff = 0x80;
constexpr std::int32_t kNoteOn = 0x90;
constexpr std::int32_t kSystem = 0xF0;

struct VarLen {
    std::uint32_t value = 0;
    std::size_t size = 0;  // bytes taken: 1 to 4, or 0 when all four have the top bit set
};

// The variable-length quantity at `position`; nullopt when it runs past the end.
std::optional<VarLen> read_varlen(std::string_view data, std::size_t position);

struct DecodedEvent {
    MidiEvent event;       // delta left 0
    std::size_t size = 0;  // bytes the event takes from `position` on
};

// The event whose status (or, in running status, first data byte) is at
// `position`; `running_status` is the last channel status, 0 if none yet.
// nullopt when the event runs past the end.
std::optional<DecodedEvent> decode_event(std::string_view data, std::size_t position,
                                         std::uint8_t running_status);

// Pull-style walk over a track's bytes.
class TrackReader {
public:
    explicit TrackReader(std::string_view data) : reader_(data) {}

    // The next event; false once the walk has ended.
    inline bool next(MidiEvent& event);

    // Walks the rest of the track, calling sink(delta) with the delta of each
    // event next() would yield, in order; the common events (a one-byte delta
    // and a channel message) are skipped by size without being decoded.
    template <typename Sink>
    void for_each_remaining_delta(Sink&& sink);

private:
    ByteReader reader_;
    std::uint8_t running_status_ = 0;
};

// The number of events in a track.
std::size_t count_events(std::string_view track);

// Every event of a track, in track order.
std::vector<MidiEvent> decode_track(std::string_view track);

// The walk is defined here so that each loop over a track compiles to one
// tight loop, keeping only the fields its caller uses.
namespace track_walk {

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
inline bool read_varlen(ByteReader& reader, VarLen& result) {
    std::uint8_t first = 0;
    if (reader.peek(first) && first < 0x80) {  // most deltas take one byte
        result = VarLen{first, 1};
        reader.skip(1);
        return true;
    }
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

inline bool read_data_byte(ByteReader& reader, std::int32_t& field) {
    std::uint8_t byte = 0;
    if (!reader.read_u8(byte)) return false;
    field = byte;
    return true;
}

// Reads a length quantity and skips the payload it announces.
inline bool read_payload(ByteReader& reader, MidiEvent& event) {
    VarLen length;
    if (!read_varlen(reader, length)) return false;
    event.payload_position = static_cast<std::uint32_t>(reader.position());
    event.payload_length = length.value;
    return reader.skip(length.value);
}

inline bool read_channel_message(ByteReader& reader, std::uint8_t status, MidiEvent& event) {
    event.kind = status & 0xF0;
    event.channel = status & 0x0F;
    const bool one_data_byte = event.kind == 0xC0 || event.kind == 0xD0;
    return read_data_byte(reader, event.data1) && (one_data_byte || read_data_byte(reader, event.data2));
}

inline bool read_system_message(ByteReader& reader, std::uint8_t status, MidiEvent& event) {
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
inline bool read_event(ByteReader& reader, std::uint8_t running_status, MidiEvent& event) {
    std::uint8_t first = 0;
    if (!reader.peek(first)) return false;
    if (first < kFirstStatus) {
        // A data byte: running status, or a kind-0 record that takes no bytes.
        return running_status == 0 || read_channel_message(reader, running_status, event);
    }
    reader.skip(1);
    return first >= kFirstSystemStatus ? read_system_message(reader, first, event)
                                       : read_channel_message(reader, first, event);
}

}  // namespace track_walk

inline bool TrackReader::next(MidiEvent& event) {
    VarLen delta;
    event = MidiEvent{};
    if (reader_.at_end() || !track_walk::read_varlen(reader_, delta) ||
        !track_walk::read_event(reader_, running_status_, event)) {
        reader_.skip_rest();
        return false;
    }
    event.delta = static_cast<std::int32_t>(delta.value);
    if (event.kind >= kNoteOff && event.kind < kSystem) {
        running_status_ = static_cast<std::uint8_t>(event.kind | event.channel);
    }
    return true;
}

namespace track_walk {

// A common event: a delta of one or two bytes, then a channel message with
// its status byte or in running status.
struct CommonEvent {
    std::int32_t delta = 0;
    std::uint8_t status = 0;  // the channel status in force after it
    std::size_t size = 0;     // bytes it takes, delta included; 0 when not a common event
};

// `when` (0 or 1) ? a : b, through a mask rather than a jump.
inline unsigned pick(unsigned when, unsigned a, unsigned b) {
    const unsigned mask = 0u - when;
    return (a & mask) | (b & ~mask);
}

// Reads a common event from the first bytes at the cursor without a branch,
// so that a random mix of delta lengths and status bytes costs no
// misprediction.
inline CommonEvent common_event(const std::array<std::uint8_t, 3>& bytes, std::uint8_t running_status) {
    const unsigned first = bytes[0];
    const unsigned second = bytes[1];
    const unsigned long_delta = first >> 7;  // 1 when a second delta byte follows
    const unsigned delta_fits = (long_delta ^ 1u) | (second >> 7 ^ 1u);
    const unsigned lead = pick(long_delta, bytes[2], second);  // the status, or the first data byte
    const unsigned has_status = lead >> 7;
    const unsigned status = pick(has_status, lead, running_status);
    const unsigned channel_status = (status - kFirstStatus) < (kFirstSystemStatus - kFirstStatus);
    const unsigned data_bytes = 2u - ((status & 0xE0u) == 0xC0u);  // program change and channel pressure: one
    CommonEvent event;
    event.delta = static_cast<std::int32_t>(pick(long_delta, ((first & 0x7Fu) << 7) | (second & 0x7Fu), first));
    event.status = static_cast<std::uint8_t>(status);
    event.size = (delta_fits & channel_status) * (1 + long_delta + has_status + data_bytes);
    return event;
}

}  // namespace track_walk

template <typename Sink>
void TrackReader::for_each_remaining_delta(Sink&& sink) {
    for (;;) {
        // Common events are only measured; any other event, and the last
        // few bytes, go through next().
        for (std::array<std::uint8_t, 3> bytes{}; reader_.peek_bytes(bytes);) {
            const track_walk::CommonEvent event = track_walk::common_event(bytes, running_status_);
            if (event.size == 0 || !reader_.skip(event.size)) break;
            running_status_ = event.status;
            sink(event.delta);
        }
        MidiEvent event;
        if (!next(event)) return;
        sink(event.delta);
    }
}

}  // namespace quellaro
