// What a song holds, read from its tracks without keeping their events:
// per-track note statistics and names, the division as ticks per quarter
// note, and the tempo and time-signature events of several tracks in time
// order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "midi/midi_file.hpp"
#include "midi/track_decoder.hpp"

namespace quellaro {

constexpr std::size_t kChannelCount = 16;
constexpr std::size_t kPitchCount = 128;
constexpr std::size_t kDrumChannel = 9;  // MIDI channel 10, counted from 0
constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds per quarter note: 120 BPM

// A set of MIDI channels, bit n for channel n (counted from 0).
using ChannelMask = std::uint16_t;
constexpr ChannelMask kAllChannels = 0xFFFF;
constexpr ChannelMask kAllButDrums = static_cast<ChannelMask>(kAllChannels & ~(1u << kDrumChannel));

constexpr bool takes_channel(ChannelMask mask, std::int32_t channel) {
    return channel >= 0 && channel < 16 && ((mask >> channel) & 1u) != 0;
}

// A note-on with a velocity above 0 and a pitch the tracker can name.
constexpr bool is_note_start(const MidiEvent& event) {
    return event.kind == kNoteOn && event.data2 != 0 && event.data1 <= 127;
}

// A note-off, or a note-on with velocity 0.
constexpr bool is_note_end(const MidiEvent& event) {
    return event.kind == kNoteOff || (event.kind == kNoteOn && event.data2 == 0);
}

// Ticks per quarter note as an exact fraction: from the division field, or for
// an SMPTE division (frames per second and ticks per frame) a quarter note taken
// as half a second. A numerator of 0 means the division gives no time at all.
struct TicksPerQuarter {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;
    bool smpte = false;
    std::uint32_t frames_per_second = 0;  // SMPTE: 24, 25, 29 (29.97 drop frame) or 30
    std::uint32_t ticks_per_frame = 0;
};
TicksPerQuarter ticks_per_quarter(std::uint16_t division);

// Whether tick t starts a row exactly at `rows_per_beat` rows per quarter note.
bool starts_on_row(std::uint64_t tick, std::uint64_t rows_per_beat, const TicksPerQuarter& ticks);

struct TimeSignature {
    std::uint32_t numerator = 4;
    std::uint32_t denominator_power = 2;  // the denominator is 2^power
};

// A tempo or time-signature event.
struct TimingEvent {
    enum class Kind : std::uint8_t { tempo, time_signature } kind = Kind::tempo;
    std::uint64_t tick = 0;
    std::uint32_t tempo = 0;  // microseconds per quarter note
    TimeSignature signature;
};

// The tempo and time-signature events of several tracks, at most kMaxTimingEvents.
class TimingEvents {
public:
    static constexpr std::size_t kMaxTimingEvents = 1u << 16;
    void add(const TimingEvent& event);
    // Those of `later`, found after these, in their order.
    void add_all(const TimingEvents& later);
    // Every event kept, in time order; ties in the order the tracks were scanned.
    std::vector<TimingEvent> in_time_order() const;
    bool overflowed() const { return overflowed_; }  // events past the limit were dropped

private:
    std::vector<TimingEvent> events_;
    bool overflowed_ = false;
};

// Reads a tempo or time-signature meta event of `track` at `tick` into
// `found`; false for any other event, and for one whose payload is too short,
// a tempo of 0, a bar of no beats or a note shorter than a 64th.
bool read_timing_event(std::string_view track, const MidiEvent& event, std::uint64_t tick, TimingEvent& found);

// The payload bytes of a track-name meta event of `track`; nullopt for any other event.
std::optional<std::string_view> track_name_of(std::string_view track, const MidiEvent& event);

// The grids the automatic choice of rows per quarter note weighs.
inline constexpr std::array<std::uint64_t, 3> kGridCandidates = {4, 6, 8};

// What the one walk over a track counts besides its notes.
struct ScanSettings {
    ChannelMask channels = kAllButDrums;  // the channels a conversion takes
    TicksPerQuarter ticks;
};

// The General MIDI programs a track's notes outside channel 10 play, each
// note with its channel's program at its start (0 before any change).
struct TrackPrograms {
    std::optional<std::uint8_t> first;  // of the first such note; none without one
    std::uint32_t others = 0;           // programs besides the first that its notes play
};

struct TrackInfo {
    std::string_view name;  // raw bytes of the first track-name meta event; empty if none
    std::array<std::uint64_t, kChannelCount> note_ons{};  // per channel
    std::int32_t lowest = -1;   // lowest and highest pitch started, -1 with no notes
    std::int32_t highest = -1;
    std::uint32_t most_at_once = 0;  // the most notes sounding at one moment
    std::uint64_t end_tick = 0;      // the sum of the track's deltas
    // Of the taken channels: note-ons, those starting exactly on a row of each
    // grid candidate, and the tick where the last note ends.
    std::uint64_t taken_notes = 0;
    std::array<std::uint64_t, kGridCandidates.size()> on_grid{};
    std::uint64_t last_note_end = 0;
    std::uint64_t taken_pitch_sum = 0;  // of the taken note-ons, for their average pitch
    TrackPrograms programs;

    std::uint64_t note_count(ChannelMask channels = kAllChannels) const;
};

// One walk over a track's events; its tempo and time-signature events go to
// `timing` unless that is null.
TrackInfo scan_track(std::string_view track, const ScanSettings& settings, TimingEvents* timing);

// A cheaper walk for a track whose notes are not counted: only its name,
// its end tick and its timing events (to `timing` unless null) are found.
TrackInfo scan_track_outline(std::string_view track, TimingEvents* timing);

// Whether the tempo and time signatures of track `index` count when `converted`
// is converted: every track's in formats 0 and 1, only its own in format 2.
bool is_timing_track(const MidiFile& file, std::size_t index, std::size_t converted);

}  // namespace quellaro
