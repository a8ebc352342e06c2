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

// Every sounding note, with how many sound of each key: an open table by
// note id (linear probing, kept at most half full), as few notes sound at once.
class SoundingNotes {
public:
    struct Entry {
        NoteId id = 0;
        bool used = false;
        SoundingNote note;
    };

    SoundingNotes() : slots_(kFirstSlots) {}

    // The note, or null when it does not sound.
    SoundingNote* find(NoteId id) {
        Entry& entry = slots_[place_of(id)];
        return entry.used ? &entry.note : nullptr;
    }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // Every sounding note, in no particular order.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const Entry& entry : slots_) {
            if (entry.used) visit(entry.id, entry.note);
        }
    }
    // Of a set that is not empty.
    std::uint8_t lowest_key() const { return low_; }
    std::uint8_t highest_key() const { return high_; }

    // A new note sounds; one that sounds already, moved to another voice,
    // keeps the row it was struck on and whether the pedal holds it.
    void sound(NoteId id, SoundingNote note) {
        Entry& entry = slots_[place_of(id)];
        if (entry.used) {
            entry.note.voice = note.voice;
            entry.note.serial = note.serial;
            return;
        }
        entry = Entry{id, true, note};
        const std::uint8_t key = key_of(id);
        if (++count_ == 1) low_ = high_ = key;
        low_ = std::min(low_, key);
        high_ = std::max(high_, key);
        ++keys_[key];
        if (2 * count_ > slots_.size()) grow();
    }
    // Ends a note that sounds.
    void silence(NoteId id) {
        erase(place_of(id));
        const std::uint8_t key = key_of(id);
        if (--keys_[key] > 0 || count_ == 0) return;
        // The lowest or the highest key left: the next that sounds takes its place.
        while (keys_[low_] == 0) ++low_;
        while (keys_[high_] == 0) --high_;
    }

private:
    static constexpr std::size_t kFirstSlots = 64;  // a power of two

    // Fibonacci hashing: the top bits of the product.
    std::size_t home_of(NoteId id) const { return static_cast<std::uint32_t>(id * 2654435761u) >> shift_; }
    // The slot that holds the note, or the free one where it would go.
    std::size_t place_of(NoteId id) const {
        std::size_t slot = home_of(id);
        while (slots_[slot].used && slots_[slot].id != id) slot = (slot + 1) & (slots_.size() - 1);
        return slot;
    }
    // Empties a slot, moving back the notes after it that probed past it.
    void erase(std::size_t slot) {
        const std::size_t mask = slots_.size() - 1;
        --count_;
        for (std::size_t next = (slot + 1) & mask;; next = (next + 1) & mask) {
            if (!slots_[next].used) break;
            const std::size_t home = home_of(slots_[next].id);
            // The entry may fill the hole when its home is not between the hole and it.
            if (((next - home) & mask) >= ((next - slot) & mask)) {
                slots_[slot] = slots_[next];
                slot = next;
            }
        }
        slots_[slot].used = false;
    }
    void grow() {
        std::vector<Entry> old(slots_.size() * 2);
        old.swap(slots_);
        --shift_;
        for (const Entry& entry : old) {
            if (entry.used) slots_[place_of(entry.id)] = entry;
        }
    }

    std::vector<Entry> slots_;
    std::size_t count_ = 0;
    unsigned shift_ = 26;  // 32 less the log of the slots' count
    std::array<std::uint32_t, kPitchCount> keys_{};  // notes by key
    std::uint8_t low_ = 0;   // the lowest and highest keys sounding, while any sound
    std::uint8_t high_ = 0;
};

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
