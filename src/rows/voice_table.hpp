// The voices' table: what each of the three voices sounds, for which note
// and since when, and every sounding note with the voice that carries it.
// A note whose voice another note took still sounds: its note-off is its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "rows/tracker_rows.hpp"

namespace quellaro {

constexpr std::size_t kNoVoice = kVoiceCount;
constexpr std::size_t kMelodyVoice = 0;
constexpr std::size_t kInnerVoice = 1;
constexpr std::size_t kBassVoice = 2;

// A note as the song knows it: its track, channel and key in one number.
using NoteId = std::uint32_t;
constexpr NoteId note_id(const NoteEvent& note) {
    return (NoteId{note.track} << 11) | (NoteId{note.channel} << 7) | note.key;
}
constexpr std::uint16_t track_of(NoteId id) { return static_cast<std::uint16_t>(id >> 11); }
constexpr std::uint8_t channel_of(NoteId id) { return static_cast<std::uint8_t>((id >> 7) & 0x0F); }
constexpr std::uint8_t key_of(NoteId id) { return static_cast<std::uint8_t>(id & 0x7F); }

// A voice and the key it sounds, carried for one note or several of that key.
struct Voice {
    bool sounding = false;
    std::uint8_t key = 0;
    std::uint16_t track = 0;             // of the note that took the voice
    std::uint32_t id = 0;                // that note
    std::uint64_t start_row = 0;         // the row the note that took the voice was written
    std::uint64_t written_row = 0;       // the last row a cell of this voice was written
    bool written = false;                // a cell was written on the current row
    std::uint64_t serial = 0;            // order of takings: smaller is older
    std::uint32_t carried = 0;           // sounding notes it carries
    std::uint64_t struck_tick = 0;       // the tick of its last cell
};

// A sounding note: the voice that carries it and which taking of that
// voice, so that a note whose voice was taken by another carries nothing.
struct SoundingNote {
    std::size_t voice = kNoVoice;
    std::uint64_t serial = 0;
    bool held = false;  // its note-off came while the sustain pedal was down
    std::uint64_t struck_row = 0;
};

// Every sounding note, with how many sound of each key.
class SoundingNotes {
public:
    using Map = std::unordered_map<NoteId, SoundingNote>;

    Map::iterator find(NoteId id) { return notes_.find(id); }
    Map::const_iterator find(NoteId id) const { return notes_.find(id); }
    Map::iterator end() { return notes_.end(); }
    Map::const_iterator end() const { return notes_.end(); }
    Map::const_iterator begin() const { return notes_.begin(); }
    bool empty() const { return notes_.empty(); }
    std::size_t size() const { return notes_.size(); }
    // Of a set that is not empty.
    std::uint8_t lowest_key() const {
        std::size_t low = 0;
        while (keys_[low] == 0) ++low;
        return static_cast<std::uint8_t>(low);
    }
    std::uint8_t highest_key() const {
        std::size_t high = kPitchCount - 1;
        while (keys_[high] == 0) --high;
        return static_cast<std::uint8_t>(high);
    }

    // A new note sounds; one that sounds already, moved to another voice,
    // keeps the row it was struck on and whether the pedal holds it.
    void sound(NoteId id, SoundingNote note) {
        const auto [place, fresh] = notes_.try_emplace(id, note);
        if (fresh) {
            ++keys_[key_of(id)];
            return;
        }
        place->second.voice = note.voice;
        place->second.serial = note.serial;
    }
    void silence(Map::iterator note) {
        --keys_[key_of(note->first)];
        notes_.erase(note);
    }

private:
    Map notes_;
    std::array<std::uint32_t, kPitchCount> keys_{};  // notes by key
};

// The note-ons of the current tick.
struct TickNotes {
    std::uint64_t tick = 0;
    std::vector<std::uint8_t> keys;
    std::vector<NoteId> ids;
};

using VoiceArray = std::array<Voice, kVoiceCount>;

}  // namespace quellaro
