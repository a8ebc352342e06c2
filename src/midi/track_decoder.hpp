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

// A channel message as the walk over common events yields it.
struct ChannelMessage {
    std::uint32_t delta = 0;  // ticks before the message
    std::uint8_t status = 0;  // 0x80-0xEF: its own status byte or the running status
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;   // 0 for program change and channel pressure
};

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
    // A walk from inside a track, in the running status its earlier bytes left.
    TrackReader(std::string_view data, std::uint8_t running_status) : reader_(data), running_status_(running_status) {}

    std::size_t position() const { return reader_.position(); }
    std::uint8_t running_status() const { return running_status_; }
    // The walk ended on an event cut short by the end of the data, not at the end of an event.
    bool cut() const { return cut_; }

    // The next event; false once the walk has ended.
    inline bool next(MidiEvent& event);
    // The next event when it is a common one (a delta of one or two bytes,
    // then a channel message), read straight from its bytes; false, with the
    // cursor unmoved, for any other event and the last few bytes: next() reads those.
    inline bool next_common(ChannelMessage& message);

    // Walks the rest of the track, calling sink(delta) with the delta of each
    // event next() would yield, in order; the common events (a delta of one or
    // two bytes, then a channel message) are skipped by size, not decoded.
    template <typename Sink>
    void for_each_remaining_delta(Sink&& sink);

    // Walks the rest of the track, passing on each event next() would yield.
    // Common events are read straight from their bytes: a run of them in
    // running status as sink(MessageRun<kind>&), whose messages the sink
    // reads with run.next(); one with its own status byte as
    // sink(ChannelMessage). Any other event (meta, sysex, a delta of three or
    // more bytes, the last few bytes) comes from next() as sink(const MidiEvent&).
    template <typename Sink>
    void for_each_remaining_event(Sink&& sink);

private:
    ByteReader reader_;
    std::uint8_t running_status_ = 0;
    bool cut_ = false;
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
    if (reader_.at_end()) return false;
    if (!track_walk::read_varlen(reader_, delta) || !track_walk::read_event(reader_, running_status_, event)) {
        reader_.skip_rest();
        cut_ = true;
        return false;
    }
    event.delta = static_cast<std::int32_t>(delta.value);
    if (event.kind >= kNoteOff && event.kind < kSystem) {
        running_status_ = static_cast<std::uint8_t>(event.kind | event.channel);
    }
    return true;
}

namespace track_walk {

constexpr std::uint8_t kLongDelta = 0x80;  // a delta byte with the top bit set is followed by more
// The longest common event: a two-byte delta, a status byte and two data bytes.
constexpr std::size_t kCommonEventMaxSize = 5;
using EventBytes = std::array<std::uint8_t, kCommonEventMaxSize>;

// The data bytes of a channel message: one for program change and channel pressure.
constexpr std::size_t data_byte_count(std::uint8_t status) { return (status & 0xE0) == 0xC0 ? 1 : 2; }

// The size of the channel message whose status, or first data byte in running
// status, is `lead`, updating the running status; 0 for any other event.
inline std::size_t channel_message_size(std::uint8_t lead, std::uint8_t& running_status) {
    if (lead < kFirstStatus) return running_status == 0 ? 0 : data_byte_count(running_status);
    if (lead >= kFirstSystemStatus) return 0;
    running_status = lead;
    return 1 + data_byte_count(lead);
}

// The size of a common event (a delta of one or two bytes, then a channel
// message) from its first bytes, setting `delta`; 0 for any other event.
inline std::size_t common_event_size(const EventBytes& bytes, std::uint8_t& running_status, std::int32_t& delta) {
    if (bytes[0] < kLongDelta) {
        delta = bytes[0];
        const std::size_t message = channel_message_size(bytes[1], running_status);
        return message == 0 ? 0 : 1 + message;
    }
    if (bytes[1] >= kLongDelta) return 0;
    delta = ((bytes[0] & 0x7F) << 7) | bytes[1];
    const std::size_t message = channel_message_size(bytes[2], running_status);
    return message == 0 ? 0 : 2 + message;
}

// Walks events in running status whose messages take `DataBytes` bytes,
// calling sink(delta) for each, up to any other event or the last few bytes.
// With the message size fixed, each event costs two tests and an add.
template <std::size_t DataBytes, typename Sink>
void walk_running_status(ByteReader& reader, Sink& sink) {
    for (EventBytes bytes{}; reader.peek_bytes(bytes);) {
        if (bytes[0] < kLongDelta && bytes[1] < kFirstStatus) {
            reader.skip(1 + DataBytes);
            sink(static_cast<std::int32_t>(bytes[0]));
        } else if (bytes[0] >= kLongDelta && bytes[1] < kLongDelta && bytes[2] < kFirstStatus) {
            reader.skip(2 + DataBytes);
            sink(static_cast<std::int32_t>(((bytes[0] & 0x7F) << 7) | bytes[1]));
        } else {
            return;
        }
    }
}

// The walk above for the running status's message size; none without one.
template <typename Sink>
void walk_running_status(ByteReader& reader, std::uint8_t running_status, Sink& sink) {
    if (running_status == 0) return;
    if (data_byte_count(running_status) == 1) {
        walk_running_status<1>(reader, sink);
    } else {
        walk_running_status<2>(reader, sink);
    }
}

}  // namespace track_walk

template <typename Sink>
void TrackReader::for_each_remaining_delta(Sink&& sink) {
    for (;;) {
        // Common events are only measured; any other event, and the last few
        // bytes, go through next(). The running status stays in a local so
        // that the loop keeps it in a register.
        std::uint8_t running_status = running_status_;
        for (track_walk::EventBytes bytes{}; reader_.peek_bytes(bytes);) {
            // Runs in running status first: by far the commonest events.
            track_walk::walk_running_status(reader_, running_status, sink);
            if (!reader_.peek_bytes(bytes)) break;
            std::int32_t delta = 0;
            const std::size_t size = track_walk::common_event_size(bytes, running_status, delta);
            if (size == 0) break;
            reader_.skip(size);  // within the bytes peeked
            sink(delta);
        }
        running_status_ = running_status;
        MidiEvent event;
        if (!next(event)) return;
        sink(event.delta);
    }
}

namespace track_walk {

// The message of a common event from its first bytes, updating the running
// status; its size, or 0 for any other event. Like common_event_size.
inline std::size_t common_message(const EventBytes& bytes, std::uint8_t& running_status, ChannelMessage& message) {
    const std::size_t delta_size = bytes[0] < kLongDelta ? 1 : 2;
    if (delta_size == 2 && bytes[1] >= kLongDelta) return 0;
    const std::uint8_t lead = bytes[delta_size];
    const std::size_t message_size = channel_message_size(lead, running_status);
    if (message_size == 0) return 0;
    // The data bytes follow the status byte, or start at the lead in running status.
    const std::size_t data = delta_size + (lead < kFirstStatus ? 0 : 1);
    message.delta = delta_size == 1 ? bytes[0] : ((bytes[0] & 0x7Fu) << 7) | bytes[1];
    message.status = running_status;
    message.data1 = bytes[data];
    message.data2 = data_byte_count(running_status) == 2 ? bytes[data + 1] : 0;
    return delta_size + message_size;
}

}  // namespace track_walk

inline bool TrackReader::next_common(ChannelMessage& message) {
    track_walk::EventBytes bytes{};
    if (!reader_.peek_bytes(bytes)) return false;
    const std::size_t size = track_walk::common_message(bytes, running_status_, message);
    if (size == 0) return false;
    reader_.skip(size);  // within the bytes peeked
    return true;
}

// The common events that follow in one running status, of kind `Kind`
// (status & 0xF0), read one by one: a sink given a run reads on until next()
// says it has ended. The kind is known at compile time, and the first data
// byte of each message is below 0x80: it stands where a status byte could.
template <std::int32_t Kind>
class MessageRun {
public:
    MessageRun(ByteReader& reader, std::uint8_t status) : reader_(reader), status_(status) {}

    std::uint8_t status() const { return status_; }

    // The next message of the run; false at any other event or the last few
    // bytes, which the walk then reads on from.
    bool next(ChannelMessage& message) {
        using namespace track_walk;
        constexpr std::size_t kDataBytes = data_byte_count(static_cast<std::uint8_t>(Kind));
        EventBytes bytes{};
        if (!reader_.peek_bytes(bytes)) return false;
        if (bytes[0] < kLongDelta && bytes[1] < kFirstStatus) {
            reader_.skip(1 + kDataBytes);
            message = ChannelMessage{bytes[0], status_, bytes[1], kDataBytes == 2 ? bytes[2] : std::uint8_t{0}};
            return true;
        }
        if (bytes[0] >= kLongDelta && bytes[1] < kLongDelta && bytes[2] < kFirstStatus) {
            reader_.skip(2 + kDataBytes);
            const std::uint32_t delta = ((bytes[0] & 0x7Fu) << 7) | bytes[1];
            message = ChannelMessage{delta, status_, bytes[2], kDataBytes == 2 ? bytes[3] : std::uint8_t{0}};
            return true;
        }
        return false;
    }

private:
    ByteReader& reader_;
    std::uint8_t status_;
};

namespace track_walk {

template <std::int32_t Kind, typename Sink>
void pass_run(ByteReader& reader, std::uint8_t status, Sink& sink) {
    MessageRun<Kind> run(reader, status);
    sink(run);
}

// The run in the running status, of its kind; none without one.
template <typename Sink>
void pass_running_run(ByteReader& reader, std::uint8_t running_status, Sink& sink) {
    switch (running_status & 0xF0) {
        case 0x80: return pass_run<0x80>(reader, running_status, sink);
        case 0x90: return pass_run<0x90>(reader, running_status, sink);
        case 0xA0: return pass_run<0xA0>(reader, running_status, sink);
        case 0xB0: return pass_run<0xB0>(reader, running_status, sink);
        case 0xC0: return pass_run<0xC0>(reader, running_status, sink);
        case 0xD0: return pass_run<0xD0>(reader, running_status, sink);
        case 0xE0: return pass_run<0xE0>(reader, running_status, sink);
        default: return;
    }
}

}  // namespace track_walk

template <typename Sink>
void TrackReader::for_each_remaining_event(Sink&& sink) {
    for (;;) {
        // The loop of for_each_remaining_delta, passing on the messages.
        std::uint8_t running_status = running_status_;
        for (track_walk::EventBytes bytes{}; reader_.peek_bytes(bytes);) {
            track_walk::pass_running_run(reader_, running_status, sink);
            if (!reader_.peek_bytes(bytes)) break;
            ChannelMessage message;
            const std::size_t size = track_walk::common_message(bytes, running_status, message);
            if (size == 0) break;
            reader_.skip(size);  // within the bytes peeked
            sink(message);
        }
        running_status_ = running_status;
        MidiEvent event;
        if (!next(event)) return;
        sink(event);
    }
}

}  // namespace quellaro
