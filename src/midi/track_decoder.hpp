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
    MidiEvent event;  // delta left 0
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
    bool next(MidiEvent& event);

private:
    ByteReader reader_;
    std::uint8_t running_status_ = 0;
};

// The number of events in a track.
std::size_t count_events(std::string_view track);

// Every event of a track, in track order.
std::vector<MidiEvent> decode_track(std::string_view track);

}  // namespace quellaro
