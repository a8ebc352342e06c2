// The voices: each new note takes a voice (as VoiceChoice picks it),
// joins the voice that sounds its key already (a unison carried, counted
// as doubled), or goes unwritten; a note taking a voice cuts what sounds
// there or moves the notes written on this row aside to a free voice or
// into the chord. A voice is released when the last note it carries ends.
// With instruments, a cell names the instrument of the note it strikes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rows/chord_voice.hpp"
#include "rows/expression.hpp"
#include "rows/row_assembly.hpp"
#include "rows/voice_choice.hpp"
#include "rows/voice_table.hpp"

namespace quellaro {

class Voices {
public:
    Voices(const NotePolicy& policy, RowAssembly& rows, Expression& expression, ChordVoice& chord)
        : rows_(rows),
          expression_(expression),
          chord_(chord),
          choice_(policy, voices_, sounding_, chord, tick_),
          instruments_(policy.instruments) {}
    Voices(const Voices&) = delete;
    Voices& operator=(const Voices&) = delete;

    // The note-ons of a new tick, before any of them starts.
    void begin_tick(std::uint64_t tick) { tick_.begin(tick); }
    void strikes_at_tick(const NoteEvent& note) { tick_.add(note.key, note_id(note)); }
    void start_note(const NoteEvent& note);

    // A note-off: the voice that carried the note (kNoVoice for none), or
    // kNotSounding when no such note sounds. A plain number, not an optional:
    // this is called for every note, and a number comes back in a register.
    static constexpr std::size_t kNotSounding = kNoVoice + 1;
    std::size_t silence(NoteId id);
    // Ends a silenced note carried by voice v, once its row is current.
    void end_in_voice(std::size_t v, NoteId id);
    // A note-off under the pedal: the note is held. Nullopt when no such
    // note sounds; else whether it was not held before.
    std::optional<bool> hold(NoteId id);
    // The sounding notes of a track, or those the pedal holds on a channel.
    void notes_of_track(std::uint16_t track, std::vector<NoteId>& out) const;
    void held_notes(std::uint8_t channel, std::vector<NoteId>& out) const;

    bool sounding(std::size_t v) const { return voices_[v].sounding; }
    // A drum hit alone takes sounding voice v: its notes are cut, silent from here on.
    void cut(std::size_t v);
    bool any_sounding() const;
    std::uint8_t low_key(std::size_t v) const { return choice_.low_key(v); }
    // A new row: no cell written on it yet.
    void new_row();
    // Closes the chord's row, when its notes changed on it; a drum hit lands
    // over it or not. What it gathered makes the chord's cell, unless every
    // note of the chord is gone.
    std::optional<ChordVoice::Gathered> close_chord(bool drum_over);
    // The stream ended with notes sounding: their voices end.
    void end_all();

    std::uint64_t notes_doubled() const { return notes_doubled_; }

private:
    bool restrike_own(const NoteEvent& note);
    void take(std::size_t v, const NoteEvent& note);
    void move_aside(std::size_t v, const NoteEvent& taker);
    bool find_carried(std::size_t v, const NoteEvent& taker);
    void join(std::size_t v, const NoteEvent& note);
    void join_chord(const NoteEvent& note, bool doubled, std::optional<std::uint8_t> level_channel = std::nullopt);
    void write(std::size_t v, const NoteEvent& note);
    std::uint8_t instrument_of_note(const NoteEvent& note) const;
    void end_voice(std::size_t v);
    void release(std::size_t v);
    std::size_t carrier(const SoundingNote& note) const;
    void sound(NoteId id, SoundingNote note) {
        note.struck_row = rows_.row();
        sounding_.sound(id, note);
    }

    RowAssembly& rows_;
    Expression& expression_;
    ChordVoice& chord_;
    VoiceArray voices_{};
    SoundingNotes sounding_;
    TickNotes tick_;
    VoiceChoice choice_;
    bool instruments_;  // each note's cell names its instrument
    std::uint64_t serial_ = 0;
    std::uint64_t notes_doubled_ = 0;
    std::vector<NoteId> moved_;  // the notes a voice carries that move aside
};

}  // namespace quellaro
