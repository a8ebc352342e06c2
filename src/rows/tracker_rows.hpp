// Tracker-style rows: the song's notes placed on a grid of rows per quarter
// note, each written once on its onset row with sample and volume, held
// notes shown as empty cells and note ends as releases, in three voices.
// Voices go by part: the melody in the first, the bass in the third, the
// rest in the second; or, by the older rule, to the lowest free voice. A key
// sounding in a voice when another track or channel strikes it is carried
// by that voice, not a second one. With every voice taken, a new note
// replaces an inner note of the chord, so the melody and the bass survive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "rows/chords.hpp"
#include "rows/drums.hpp"
#include "rows/rows.hpp"
#include "song/general_midi.hpp"
#include "song/note_feed.hpp"
#include "song/note_stream.hpp"
#include "song/song_plan.hpp"

namespace quellaro {

// How a new note picks its voice.
enum class VoiceRule : std::uint8_t {
    parts,   // melody in voice 1, bass in voice 3, the rest in voice 2
    lowest,  // the lowest free voice
};

// What voice 2 does with the notes between the melody and the bass.
enum class ChordRule : std::uint8_t {
    arpeggio,  // plays them together: the lowest, with the chord's ornament
    drop,      // plays one of them
    as_struck, // a block chord as the arpeggio, a note struck alone over held ones as itself
};

struct NotePolicy {
    bool volumes = true;  // volumes from velocities, or none
    VoiceRule voices = VoiceRule::parts;
    ChordRule chords = ChordRule::arpeggio;  // with voices by part
    ChordTable chord_table;                  // the ornaments of chord shapes
    // With chords as arpeggios: when not 0, the table is not `chord_table`
    // but counted from the chord shapes of this many first rows.
    std::uint64_t table_rows = 0;
    DrumPolicy drums;
    bool bends = true;   // pitch bends as tone slides
    bool pedal = false;  // the sustain pedal holds note-offs
    bool instruments = false;  // each note's cell names its instrument, for the module to give it a sample
    std::uint8_t starting_speed = 6;  // frames per row before the first speed change, for the slides
    // A track whose notes always take voice 1 (the melody) or voice 3 (the
    // bass), cutting what sounds there; no other track's note takes it.
    std::optional<std::uint16_t> melody_track;
    std::optional<std::uint16_t> bass_track;
};

// The instrument whose sample a note's cell plays: a family, in its form
// for the chord voice's arpeggios or not. 0 is none: the cell's sample stands.
constexpr std::uint8_t kNoInstrument = 0;
constexpr std::uint8_t instrument_of(Family family, bool chord) {
    return static_cast<std::uint8_t>(1 + 2 * static_cast<unsigned>(family) + (chord ? 1 : 0));
}
constexpr Family family_of_instrument(std::uint8_t instrument) {
    return static_cast<Family>((instrument - 1) / 2 % kFamilies);
}
constexpr bool is_chord_form(std::uint8_t instrument) { return instrument != kNoInstrument && (instrument - 1) % 2 == 1; }

// One voice's cell: a note, a release or nothing, with sample, ornament,
// volume and the speed effect (0 for none).
struct Cell {
    static constexpr std::uint8_t kEmpty = 0xFF;
    static constexpr std::uint8_t kRelease = 0xFE;
    std::uint8_t note = kEmpty;  // 0-127, kEmpty or kRelease
    std::uint8_t sample = 0;     // 1-31, 0 for none
    std::uint8_t ornament = 0;   // 1-15, 0 to keep the one in force
    bool ornament_off = false;   // ornament 0 with the envelope off: no ornament from here on
    std::uint8_t volume = 0;     // 1-15, 0 for none; with no note, a change of the voice's volume
    std::uint8_t speed = 0;      // set-speed effect 1-255, 0 for none
    std::uint8_t slide = 0;      // tone slide: kSlideDown, kSlideUp or 0 for none
    std::uint8_t slide_delay = 0;  // frames between its steps, 1-15
    std::uint8_t slide_step = 0;   // tone-period units a step; 0 ends a slide
    std::uint8_t instrument = kNoInstrument;  // the module numbers its sample in place of `sample`

    static constexpr std::uint8_t kSlideDown = 1;  // the period grows
    static constexpr std::uint8_t kSlideUp = 2;

    friend bool operator==(const Cell& a, const Cell& b) {
        return a.note == b.note && a.sample == b.sample && a.ornament == b.ornament &&
               a.ornament_off == b.ornament_off && a.volume == b.volume && a.speed == b.speed && a.slide == b.slide &&
               a.slide_delay == b.slide_delay && a.slide_step == b.slide_step && a.instrument == b.instrument;
    }
};

// What a row adds to the console's counts. Carried with the row, so that
// only the rows a module keeps are counted.
struct RowCounts {
    std::uint64_t notes_cut = 0;       // ended early by another note taking their voice
    std::uint64_t chords_written = 0;  // chord cells of two or more notes
    std::uint64_t drums_written = 0;
    std::uint64_t drums_dropped = 0;   // hits on a row that already had one
    std::uint64_t volume_changes = 0;  // volumes written with no note
    std::uint64_t bends_written = 0;   // tone slides that follow a pitch bend

    RowCounts& operator+=(const RowCounts& other) {
        notes_cut += other.notes_cut;
        chords_written += other.chords_written;
        drums_written += other.drums_written;
        drums_dropped += other.drums_dropped;
        volume_changes += other.volume_changes;
        bends_written += other.bends_written;
        return *this;
    }
    friend bool operator==(const RowCounts& a, const RowCounts& b) {
        return a.notes_cut == b.notes_cut && a.chords_written == b.chords_written && a.drums_written == b.drums_written &&
               a.drums_dropped == b.drums_dropped && a.volume_changes == b.volume_changes && a.bends_written == b.bends_written;
    }
};

struct CellRow {
    std::array<Cell, kVoiceCount> voices{};
    std::uint8_t noise = 0;      // the noise period 1-31 from this row on, 0 for no change
    std::uint32_t replaced = 0;  // notes that started on this row and were replaced on it: never written
    RowCounts counts;

    // Rows are equal when they read the same in a module.
    friend bool operator==(const CellRow& a, const CellRow& b) { return a.voices == b.voices && a.noise == b.noise; }
};

struct TrackerRows {
    bool complete = false;          // the sink took every row
    std::uint64_t song_rows = 0;    // when complete: rows up to the last note end's release
    std::uint64_t notes_taken = 0;  // note-ons of the taken tracks and channels
    std::uint64_t notes_doubled = 0;  // carried by a voice that sounds their key for another track or channel
    // Of the rows the sink took, as each row's counts add up.
    RowCounts counts;
    ShapeCounts chord_shapes{};        // how often each shape was written
    ChordTable chord_table;            // whose ornaments the rows name
    std::uint64_t pedal_held = 0;      // notes whose end the sustain pedal held
    std::uint64_t speeds_held = 0;     // rows whose speed change waited: slides held every effect column
};

// Takes each row in order; false, with the row refused, once it holds no
// more: the walk then stops.
using RowSink = std::function<bool(const CellRow&)>;

// Volume digit of a velocity: ceil(velocity * 15 / 127); a data byte past 127 counts as 127.
constexpr std::uint8_t volume_of(std::int32_t velocity) {
    return static_cast<std::uint8_t>(((velocity > 127 ? 127 : velocity) * 15 + 126) / 127);
}

// Volume digit of a velocity under a channel volume and an expression (0-127 each):
// ceil(velocity * volume * expression * 15 / 127^3), at least 1.
constexpr std::uint8_t volume_of(std::int32_t velocity, std::int32_t volume, std::int32_t expression) {
    constexpr std::int64_t kFull = 127LL * 127 * 127;
    const std::int64_t product = std::int64_t{velocity > 127 ? 127 : velocity} * volume * expression * 15;
    const std::int64_t digit = (product + kFull - 1) / kFull;
    return static_cast<std::uint8_t>(digit < 1 ? 1 : digit);
}

// Builds the rows of the notes `source` gives, in time order, into `sink`;
// `speed_changes` are in row order.
TrackerRows build_tracker_rows(const NoteSource& source, const Grid& grid, const NotePolicy& policy,
                               const std::vector<SpeedChange>& speed_changes, const RowSink& sink);
// The same, taking the notes straight from a feed read ahead in blocks.
TrackerRows build_tracker_rows(NoteFeed& feed, const Grid& grid, const NotePolicy& policy,
                               const std::vector<SpeedChange>& speed_changes, const RowSink& sink);


}  // namespace quellaro
