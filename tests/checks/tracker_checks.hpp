// The tracker-style conversion judged by what its module plays: a reader
// that turns a module's text back into rows, and a check that replays the
// notes of the taken tracks, merged, and the song's tempo against those rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.hpp"

namespace checks {

// One voice's cell as a reader of the module sees it.
struct ModuleCell {
    static constexpr int kEmpty = -1;    // "---"
    static constexpr int kRelease = -2;  // "R--"
    static constexpr int kNoEffect = -1;
    int note = kEmpty;  // MIDI number of the name (C-4 is 60), kEmpty or kRelease
    int sample = 0;     // 1-31, 0 for none
    int volume = 0;     // 0-15, 0 for none
    int envelope = 0;   // the envelope digit 1-15, 0 for none
    int ornament = 0;   // 1-15, 0 for a dot or 0
    int effect = kNoEffect;  // the effect command 0-15
    int delay = 0;           // its delay digit
    int parameter = 0;       // its two-digit parameter
};

struct ModuleRow {
    std::array<ModuleCell, 3> cells{};
    int noise = 0;  // the row's noise period, 0 for none

    ModuleCell& operator[](std::size_t v) { return cells[v]; }
    const ModuleCell& operator[](std::size_t v) const { return cells[v]; }
    auto begin() const { return cells.begin(); }
    auto end() const { return cells.end(); }
};

struct ModuleText {
    int speed = 0;
    std::string title;
    std::vector<int> order;                           // the play order's pattern numbers
    std::vector<std::vector<ModuleRow>> patterns;     // by number; empty where none is written
    std::vector<ModuleRow> rows;                      // every row in play order
    std::vector<std::vector<int>> ornaments;          // by number 0-15; empty where none is written
    std::vector<std::size_t> ornament_loops;          // by number: the value each loops from
    std::uint32_t samples = 0;                        // bit n: [SampleN] is written
};

// Reads a module's header, patterns and play order; nullopt when a part a
// player needs cannot be read (check_module says what).
std::optional<ModuleText> read_module(std::string_view text);

// What one tracker-style conversion wrote, measured against the song: the
// notes of every taken track and channel, played together.
struct TrackerReport {
    bool converted = false;  // a module was written
    std::string tracks;      // the console's Track Use
    std::string instruments;  // the console's Instruments: the families written, in sample order
    std::uint64_t rows_per_beat = 0;
    int speed = 0;                   // the module's starting speed
    std::string speed_line;          // the console's Speed, as "6-7 (120 BPM, exact; ...)" when speeds alternate
    std::uint32_t tempo = 0;         // the song's tempo at its start, microseconds per quarter note
    std::uint64_t rows = 0;          // rows in play order
    std::uint64_t notes_taken = 0;   // note-ons of the taken tracks and channels
    std::uint64_t notes_doubled = 0;  // the console's: carried by a voice sounding their key for another track or channel
    std::uint64_t notes_written = 0;
    std::uint64_t melody_notes = 0;  // the highest of the notes sounding when they start
    std::uint64_t melody_written = 0;     // a cell of their name stands on their onset row
    std::uint64_t melody_follows = 0;     // melody notes heard after another melody note heard
    std::uint64_t melody_same_voice = 0;  // of those, in that note's voice
    std::uint64_t bass_notes = 0;    // the lowest of two keys or more sounding
    std::uint64_t bass_written = 0;
    std::uint64_t bass_follows = 0;
    std::uint64_t bass_same_voice = 0;
    std::uint64_t false_cells = 0;   // note cells where no note of that name starts
    std::uint64_t ends_due = 0;      // ends of written notes on rows the module holds
    std::uint64_t ends_marked = 0;   // of those, shown by a release or a new note in the voice, not by a cut
    std::uint64_t inner_notes = 0;   // neither the highest nor the lowest sounding when they start
    std::uint64_t inner_heard = 0;   // of those, their pitch class sounds in some voice on their onset row
    std::uint64_t notes_exact = 0;   // notes heard at their own pitch on their onset row, in arpeggios too
    std::uint64_t chords = 0;        // the console's chords written as arpeggios
    std::uint64_t ornaments = 0;     // and the ornaments they use
    std::uint64_t drum_hits = 0;     // drum hits of the song on the module's rows
    std::uint64_t drums_written = 0; // rows that strike a drum sample
    std::uint64_t wrong_speed_rows = 0;
    bool whole_song = false;         // the module holds every row up to the last release
    std::vector<std::string> problems;  // every broken promise
};

// Converts with `options` as `quellaro` would and checks the module it
// writes: the tracks taken, the notes, their ends, the voices pinned by
// --melody and --bass, the speed on every row, the console's counts, and
// the module format.
TrackerReport check_tracker_conversion(std::string_view midi_bytes, const quellaro::TrackerOptions& options);

}  // namespace checks
