// The song's notes as one stream in time order: the note starts and ends of
// some tracks and channels, each track walked by its own reader and the
// next event taken from the track whose next event is earliest. No list of
// the song's events is built: memory is one reader per track.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "midi/midi_file.hpp"
#include "midi/track_decoder.hpp"
#include "song/song_info.hpp"

namespace quellaro {

// A note start or end, the end of a track, which ends the notes of the
// track still sounding, a drum hit (a note-on of channel 10 not taken as a
// note), a controller of a taken channel (its number as the key, its value
// as the velocity) or a pitch bend (the low 7 bits as the key, the high as
// the velocity). A note is known by its track, channel and key. A start
// carries its channel's program at that moment when the stream carries
// programs (0 otherwise). A program change (the program as the key) comes
// out of one track's notes only: the merge keeps it as channel state.
struct NoteEvent {
    enum class Kind : std::uint8_t { start, end, track_end, drum, controller, bend, program };
    std::uint64_t tick = 0;  // from the start of the song
    Kind kind = Kind::start;
    std::uint16_t track = 0;
    std::uint8_t channel = 0;   // 0-15
    std::uint8_t key = 0;       // 0-127
    std::uint8_t velocity = 0;  // of a start; 0 otherwise
    std::uint8_t program = 0;   // of a start: General MIDI program 0-127
};

// Hands out the next event in time order; false once the stream has ended.
using NoteSource = std::function<bool(NoteEvent&)>;

// Which events a stream carries: the notes of some channels, and the drum
// hits of channel 10 when it is not among them.
struct StreamPolicy {
    ChannelMask channels = kAllButDrums;
    bool drums = false;
    bool expression = false;  // the controllers and pitch bends of the taken channels
    bool programs = false;    // the program of each start, from the taken channels' program changes
};

// The controllers a stream of expression carries.
constexpr std::uint8_t kDataEntry = 6;
constexpr std::uint8_t kChannelVolume = 7;
constexpr std::uint8_t kExpression = 11;
constexpr std::uint8_t kDataEntryFine = 38;
constexpr std::uint8_t kSustainPedal = 64;
constexpr std::uint8_t kNonRegisteredFine = 98;
constexpr std::uint8_t kNonRegistered = 99;
constexpr std::uint8_t kRegisteredFine = 100;
constexpr std::uint8_t kRegistered = 101;
bool is_expression_controller(std::uint8_t controller);

// The note events of one track in track order, and last the track's end.
class TrackNotes {
public:
    TrackNotes(std::string_view track, std::uint16_t index, StreamPolicy policy)
        : reader_(track), index_(index), policy_(policy) {}

    bool next(NoteEvent& note);

private:
    bool expression_event(const MidiEvent& event, NoteEvent& note) const;
    bool program_event(const MidiEvent& event, NoteEvent& note) const;
    bool note_of(const MidiEvent& event, NoteEvent& note) const;
    bool note_message(const ChannelMessage& message, bool start, NoteEvent& note) const;

    TrackReader reader_;
    std::uint64_t tick_ = 0;
    bool ended_ = false;
    std::uint16_t index_;
    StreamPolicy policy_;
};

// The note events of several tracks merged in time order; events of one
// tick keep the order of their tracks, then of the file. A channel's program
// is shared by the tracks: a change in one applies to the later notes of
// that channel in all of them. Before any change a channel plays program 0.
class MergedNotes {
public:
    MergedNotes(const MidiFile& file, const std::vector<std::size_t>& tracks, StreamPolicy policy);

    bool next(NoteEvent& note);

private:
    struct Head {
        TrackNotes notes;
        NoteEvent next;
    };
    // A head in the heap, with the tick of its next event beside it for the comparisons.
    struct Entry {
        std::uint64_t tick = 0;
        std::size_t head = 0;
    };
    // Order of the merge: by tick, then by the track's place in the list.
    static bool earlier(const Entry& a, const Entry& b) { return a.tick < b.tick || (a.tick == b.tick && a.head < b.head); }
    static bool later(const Entry& a, const Entry& b) { return earlier(b, a); }
    void settle_top();

    bool next_event(NoteEvent& note);

    std::vector<Head> heads_;
    std::vector<Entry> heap_;  // heads with an event left, earliest on top
    std::array<std::uint8_t, kChannelCount> programs_{};
};

}  // namespace quellaro
