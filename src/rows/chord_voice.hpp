// The chord voice: with voices by part and chords as arpeggios, voice 2
// plays the notes between the melody and the bass together, as the lowest
// of them with the ornament of the chord's shape. It keeps the keys that
// sound and those struck on the current row, and when the row closes it
// says whether a new cell is due: where a note started or ended, unless
// the voice plays that cell's note and ornament already and none of the
// keys they play is struck (then at most its volume changes). With
// instruments, its cell names the family most of its keys have, in the
// form without vibrato.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "rows/key_set.hpp"
#include "rows/row_assembly.hpp"

namespace quellaro {

class ChordVoice {
public:
    static constexpr std::size_t kVoice = 1;

    explicit ChordVoice(const NotePolicy& policy)
        : on_(policy.voices == VoiceRule::parts && policy.chords != ChordRule::drop),
          as_struck_(policy.chords == ChordRule::as_struck),
          instruments_(policy.instruments),
          table_(&policy.chord_table) {}

    // The ornaments from here on: a table counted from the song's first rows.
    void use_table(const ChordTable& table) { table_ = &table; }

    // Voice v plays the notes between the melody and the bass as one chord.
    bool plays(std::size_t v) const { return on_ && v == kVoice; }

    bool carries(std::uint8_t key) const { return notes_[key] > 0; }
    bool struck(std::uint8_t key) const { return struck_.test(key); }
    bool holds(std::uint8_t key) const { return carries(key) || struck(key); }
    std::uint32_t struck_by(std::uint8_t key) const { return struck_by_[key]; }
    bool empty() const { return keys_.empty(); }
    std::uint8_t lowest() const { return keys_.lowest(); }
    std::uint8_t highest() const { return keys_.highest(); }
    bool changed() const { return changed_; }
    bool ornament_on() const { return ornament_on_; }
    // The note of the chord's last cell, in the order cells are written: what the voice sounds.
    std::uint8_t played() const { return played_; }

    // Note `id` of `family` strikes `key` at `volume`; true when it is the loudest struck on the row.
    bool strike(std::uint8_t key, std::uint32_t id, std::uint8_t volume, Family family) {
        const bool again = struck_.test(key);
        if (notes_[key]++ == 0) keys_.set(key);
        struck_.set(key);
        changed_ = true;
        struck_by_[key] = id;
        family_[key] = family;
        struck_volume_[key] = again ? std::max(struck_volume_[key], volume) : volume;
        loudest_ = std::max(loudest_, struck_volume_[key]);
        return volume >= loudest_;
    }
    // A note of `key` ends; a key another note still carries sounds on.
    void remove(std::uint8_t key) {
        if (notes_[key] == 0 || --notes_[key] > 0) return;
        keys_.reset(key);
        changed_ = true;
    }
    // The key struck on this row is never heard.
    void unstrike(std::uint8_t key);
    // Every note of the voice ended: its cell is due when the row closes.
    void mark_changed() { changed_ = true; }
    // A drum hit alone in the voice turned the ornament off.
    void clear_ornament() { ornament_on_ = false; }

    // What closing the row found: the keys sounding and those struck on it
    // as a shape over the lowest, for a voice that `sounding` and plays
    // `key`, where a drum hit lands over its note or not. Which cell that
    // makes depends on the ornaments, so it may be written later.
    struct Gathered {
        bool sounding = false;
        std::uint8_t key = 0;
        bool drum_over = false;
        bool shown = false;  // a cell of the chord sounded in the voice before the row
        std::size_t count = 0;
        std::uint8_t lowest = 0;
        std::uint8_t volume = 0;
        ChordShape shape = 1;
        bool any_struck = false;
        bool alone = false;  // as struck: a key struck alone over held ones, played with no ornament
        std::uint8_t instrument = 0;
        KeySet keys;    // sounding or struck on the row
        KeySet struck;  // struck on the row
    };
    // Closes the row: none when every note of the chord is gone, with
    // `release` set where a chord sounding is released. The notes struck on
    // this row count even if they ended on it.
    std::optional<Gathered> close_row(bool sounding, std::uint8_t key, bool drum_over, RowAssembly& rows,
                                      bool& release);
    // The chord's cell for what a row gathered: its lowest note with the
    // ornament of its shape, or a lone note with the ornament off; or, where
    // it would play what the voice plays already, at most a new volume. A
    // chord no ornament plays sounds its newest note, so that every key it
    // plays is heard on the row it is struck, or never.
    void write_cell(const Gathered& row, Cell& cell, RowCounts& counts);

    // The voice's volume changed with no new cell.
    void follow_volume(std::uint8_t volume) { volume_ = volume; }

private:
    void clear_struck();
    void choose_alone(Gathered& row);
    std::uint8_t chord_instrument(std::uint8_t lowest, const KeySet& keys) const;
    std::uint8_t lone_note(const Gathered& row) const;
    void mark_heard(const Gathered& row, std::uint8_t note, std::uint8_t ornament);

    bool on_;
    bool as_struck_;             // a key struck alone over held keys plays alone
    bool alone_ = false;         // the voice plays a key struck alone, which still sounds
    std::uint8_t alone_key_ = 0;
    bool instruments_;  // the cell names the chord's instrument
    const ChordTable* table_;
    KeySet keys_;                                     // sounding
    std::array<std::uint16_t, kPitchCount> notes_{};  // how many notes carry each key
    KeySet struck_;                                   // keys struck on the current row, and struck still
    std::array<std::uint32_t, kPitchCount> struck_by_{};  // the note that last struck each key on the row
    std::array<std::uint8_t, kPitchCount> struck_volume_{};  // of the loudest note that struck each key on the row
    std::array<Family, kPitchCount> family_{};  // of the note that last struck each key
    std::uint8_t loudest_ = 0;  // of the keys still struck on the row: the volume of its cell
    bool changed_ = false;      // a note started or ended on the current row
    bool ornament_on_ = false;  // an ornament is in force in the voice
    std::uint8_t ornament_ = 0;  // of the chord's last cell
    bool shown_ = false;         // a cell of the chord sounds in the voice, not yet released
    std::uint8_t volume_ = 0;    // the volume in force in the voice
    std::uint8_t played_ = 0;
    KeySet heard_;  // keys a cell played since they were struck, in the order cells are written
};

}  // namespace quellaro
