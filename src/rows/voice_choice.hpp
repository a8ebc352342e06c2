// Which voice a new note takes. By part: the highest note of those that
// sound takes the melody voice, the lowest of two or more the bass voice,
// the rest the inner voice; or, by the older rule, the lowest free voice.
// A key already sounding in a voice is carried there; with every voice
// taken, the oldest inner note gives way; a pinned track keeps its voice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "rows/chord_voice.hpp"
#include "rows/voice_table.hpp"

namespace quellaro {

// Where a new note stands among the notes sounding with it.
struct Part {
    bool top = false;     // at or above every other
    bool bottom = false;  // at or below every other, of two or more
};

class VoiceChoice {
public:
    VoiceChoice(const NotePolicy& policy, const VoiceArray& voices, const SoundingNotes& sounding, const ChordVoice& chord,
                const TickNotes& tick)
        : policy_(policy), voices_(voices), sounding_(sounding), chord_(chord), tick_(tick) {}

    Part part_of(std::uint8_t key) const;
    // The voice that sounds the note's key for another note, which then
    // carries this one too; kNoVoice when the note takes a voice of its own.
    std::size_t voice_sounding_key(const NoteEvent& note, const Part& part) const;
    // The voice a new note takes; kNoVoice when none can.
    std::size_t voice_for(const NoteEvent& note, const Part& part) const;
    bool can_take_part(std::size_t v, const NoteEvent& note) const;
    // A voice for the notes `moved` of voice v, which the note `taker` takes.
    std::size_t spare_voice(std::size_t v, const NoteEvent& taker, const std::vector<NoteId>& moved) const;

    std::optional<std::size_t> pinned_voice(std::uint16_t track) const {
        if (policy_.melody_track == track) return kMelodyVoice;
        if (policy_.bass_track == track) return kBassVoice;
        return std::nullopt;
    }
    bool pinned_to_other(std::size_t v, std::uint16_t track) const {
        const std::optional<std::uint16_t>& pin = v == kMelodyVoice ? policy_.melody_track
                                                  : v == kBassVoice  ? policy_.bass_track
                                                                     : std::nullopt;
        return pin && *pin != track;
    }
    bool is_free(std::size_t v) const { return !voices_[v].sounding && !voices_[v].written; }
    std::uint8_t low_key(std::size_t v) const { return chord_.plays(v) && !chord_.empty() ? chord_.lowest() : voices_[v].key; }
    std::uint8_t high_key(std::size_t v) const { return chord_.plays(v) && !chord_.empty() ? chord_.highest() : voices_[v].key; }

private:
    bool others_need(std::size_t part_voice, const NoteEvent& note) const;
    std::array<std::size_t, kVoiceCount> free_voice_order(const Part& part) const;
    std::size_t oldest_inner_voice(const NoteEvent& note) const;

    const NotePolicy& policy_;
    const VoiceArray& voices_;
    const SoundingNotes& sounding_;
    const ChordVoice& chord_;
    const TickNotes& tick_;
};

}  // namespace quellaro
