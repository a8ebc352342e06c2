// The voices' table: what each of the three voices sounds, for which note
// and since when, and every sounding note with the voice that carries it.
// A note whose voice another note took still sounds: its note-off is its own.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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
    bool cut_here = false;               // its notes moved here on this row, already counted as cut
    std::uint8_t program = 0;            // of the note whose cell it wrote last

    // It sounds `k`, or wrote it on the current row.
    bool holds(std::uint8_t k) const { return key == k && (sounding || written); }
};

// A sounding note: the voice that carries it and which taking of that
// voice, so that a note whose voice was taken by another carries nothing.
struct SoundingNote {
    std::size_t voice = kNoVoice;
    std::uint64_t serial = 0;
    bool held = false;  // its note-off came while the sustain pedal was down
    std::uint64_t struck_row = 0;
};

// Every sounding note, with how many sound of each key. Notes are found by
// channel and key first: each of the 2,048 has the chain of its sounding
// notes (one a track), most often one note or none, so a note-off or a
// restrike finds its note, or that none sounds, in a load or two.
class SoundingNotes {
public:
    SoundingNotes() { heads_.fill(kNone); }

    // The note, or null when it does not sound.
    SoundingNote* find(NoteId id) {
        for (std::uint32_t at = heads_[place_of(id)]; at != kNone; at = entries_[at].next) {
            if (entries_[at].id == id) return &entries_[at].note;
        }
        return nullptr;
    }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // Every sounding note, in no particular order.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const Entry& entry : entries_) {
            if (entry.used) visit(entry.id, entry.note);
        }
    }
    // Of a set that is not empty.
    std::uint8_t lowest_key() const { return low_; }
    std::uint8_t highest_key() const { return high_; }

    // A new note sounds; one that sounds already, moved to another voice,
    // keeps the row it was struck on and whether the pedal holds it.
    void sound(NoteId id, SoundingNote note) {
        if (SoundingNote* found = find(id)) {
            found->voice = note.voice;
            found->serial = note.serial;
            return;
        }
        std::uint32_t& head = heads_[place_of(id)];
        // A free entry, or a new one, whose next is then none: written field
        // by field, as a whole entry built aside and copied in would be read
        // back before its stores are done.
        const std::uint32_t at = free_ != kNone ? free_ : add_entry();
        Entry& entry = entries_[at];
        free_ = entry.next;
        entry.id = id;
        entry.next = head;
        entry.used = true;
        entry.note.voice = note.voice;
        entry.note.serial = note.serial;
        entry.note.held = note.held;
        entry.note.struck_row = note.struck_row;
        head = at;
        const std::uint8_t key = key_of(id);
        if (++count_ == 1) low_ = high_ = key;
        low_ = std::min(low_, key);
        high_ = std::max(high_, key);
        ++keys_[key];
    }
    // Ends the note, found and unlinked in one walk of its chain, with what
    // it was in `ended`; false when it does not sound.
    bool silence(NoteId id, SoundingNote& ended) {
        std::uint32_t* link = &heads_[place_of(id)];
        while (*link != kNone && entries_[*link].id != id) link = &entries_[*link].next;
        if (*link == kNone) return false;
        const std::uint32_t at = *link;
        ended = entries_[at].note;
        *link = entries_[at].next;
        entries_[at].used = false;
        entries_[at].next = free_;
        free_ = at;
        --count_;
        const std::uint8_t key = key_of(id);
        if (--keys_[key] > 0 || count_ == 0) return true;
        // The lowest or the highest key left: the next that sounds takes its place.
        while (keys_[low_] == 0) ++low_;
        while (keys_[high_] == 0) --high_;
        return true;
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static constexpr std::size_t kPlaces = std::size_t{kChannelCount} * kPitchCount;

    struct Entry {
        NoteId id = 0;
        std::uint32_t next = kNone;  // the next note of its channel and key, or the next free entry
        bool used = false;
        SoundingNote note;
    };

    std::uint32_t add_entry() {
        entries_.emplace_back();
        return static_cast<std::uint32_t>(entries_.size() - 1);
    }

    // The channel and key of a note: the low bits of its id.
    static std::size_t place_of(NoteId id) { return id & (kPlaces - 1); }

    std::array<std::uint32_t, kPlaces> heads_;  // the first note of each channel and key
    std::vector<Entry> entries_;
    std::uint32_t free_ = kNone;  // the first free entry
    std::size_t count_ = 0;
    std::array<std::uint32_t, kPitchCount> keys_{};  // notes by key
    std::uint8_t low_ = 0;   // the lowest and highest keys sounding, while any sound
    std::uint8_t high_ = 0;
};

static_assert(note_id(NoteEvent{0, NoteEvent::Kind::start, 0, 15, 127, 0, 0}) == 0x7FF,
              "a note's channel and key are the low bits of its id");

// The note-ons of the current tick, with their lowest and highest keys.
struct TickNotes {
    std::uint64_t tick = 0;
    std::vector<std::uint8_t> keys;
    std::vector<NoteId> ids;
    std::uint8_t lowest = 0;  // while keys is not empty
    std::uint8_t highest = 0;

    void begin(std::uint64_t at) {
        tick = at;
        keys.clear();
        ids.clear();
    }
    void add(std::uint8_t key, NoteId id) {
        lowest = keys.empty() ? key : std::min(lowest, key);
        highest = keys.empty() ? key : std::max(highest, key);
        keys.push_back(key);
        ids.push_back(id);
    }
};

using VoiceArray = std::array<Voice, kVoiceCount>;

}  // namespace quellaro
