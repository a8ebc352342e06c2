/*
 * Checks a song converted for two chips against the same song converted for one. check_six_voices
 * runs both conversions, splits the pair's text into two modules and expects the first to match
 * the one-chip module. It then reads both back and hands them to helpers that compare their rows
 * and speeds with each other, and their cells with the console's counts and the song's notes and
 * drum hits. Findings gather in one SixVoiceReport, as problems or as counts. A failed conversion,
 * split, match or read returns early and leaves the later counts untouched.
 */
#include "checks/six_voices.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "app/tracker_conversion.hpp"
#include "checks/module_checker.hpp"
#include "checks/module_voices.hpp"
#include "checks/song_model.hpp"
#include "midi/midi_file.hpp"

namespace checks {
namespace {

using namespace music;  // NOLINT: the song model is this check's own

constexpr int kSetSpeed = 0xB;
constexpr std::string_view kInputName = "song.mid";
// One line ending: the first of two in a row closes a line of text, the second is the blank line.
constexpr std::string_view kBlankLine = "\r\n";

struct Converted {
    std::optional<std::string> module;
    std::string console;
    std::string errors;
};

// Gives each run its own copy of the bytes and its own pair of streams, so that its console and
// error text can be judged apart from the other run's.
Converted converted(std::string_view bytes, const quellaro::TrackerOptions& options) {
    std::ostringstream console;
    std::ostringstream errors;
    std::optional<std::string> module = quellaro::convert_tracker(std::string(bytes), options, kInputName, console, errors).module;
    return {std::move(module), console.str(), errors.str()};
}

// Empty cells and releases have negative notes, so only struck notes count, with drum and chord
// cells among them.
std::uint64_t note_cells(const ModuleText& module) {
    std::uint64_t cells = 0;
    for (const ModuleRow& row : module.rows) {
        for (const ModuleCell& cell : row) cells += cell.note >= 0 ? 1 : 0;
    }
    return cells;
}

// The console's Chips line, and its Notes Written over both modules.
void check_console(const std::string& console, const ModuleText& first, const ModuleText& second,
                   SixVoiceReport& report) {
    const auto values = console_values(console);
    const auto chips = values.find("Chips");
    if (chips == values.end() || chips->second != "2") report.problems.push_back("no Chips=2 on the console");
    const std::uint64_t cells = note_cells(first) + note_cells(second);
    if (leading_number(values, "Notes Written") != cells) {
        report.problems.push_back("Notes Written is not the note cells' count of both modules (" + std::to_string(cells) +
                                  ")");
    }
}

// The speed each row sets, 0 for none.
std::vector<int> speeds_of(const ModuleText& module) {
    std::vector<int> speeds;
    for (const ModuleRow& row : module.rows) {
        int speed = 0;
        // Where several voices set a speed on one row, the last voice wins.
        for (const ModuleCell& cell : row) speed = cell.effect == kSetSpeed ? cell.parameter : speed;
        speeds.push_back(speed);
    }
    return speeds;
}

void check_in_step(const ModuleText& first, const ModuleText& second, SixVoiceReport& report) {
    if (first.speed != second.speed) report.problems.push_back("the two modules start at different speeds");
    if (first.order.size() != second.order.size()) report.problems.push_back("the play orders differ in length");
    if (first.rows.size() != second.rows.size()) report.problems.push_back("the modules differ in rows");
    if (speeds_of(first) != speeds_of(second)) report.problems.push_back("a speed change not on the same row of both");
}

// Compares shown names rather than raw pitches, as that is what a cell holds. A row past the
// module's end counts as not written.
bool cell_of(const ModuleText& module, std::uint64_t row, int pitch) {
    if (row >= module.rows.size()) return false;
    const ModuleRow& cells = module.rows[row];
    return std::any_of(cells.begin(), cells.end(), [&](const ModuleCell& cell) { return cell.note == shown_pitch(pitch); });
}

// Unlike cell_of, this also accepts a voice that still carries the name from an earlier row. The
// row count is passed in so that `voices` is asked only about rows the module has.
bool sounds(const ModuleVoices& voices, std::uint64_t rows, std::uint64_t row, int pitch) {
    if (row >= rows) return false;
    for (std::size_t v = 0; v < kVoices; ++v) {
        if (voices.sounding(row, v) && voices.note(row, v) == shown_pitch(pitch)) return true;
    }
    return false;
}

// Melody, bass and inner notes as the one-chip check tells them apart: the
// highest of the notes sounding and struck later on the row, the lowest of two or more.
void count_parts(const std::vector<SongNote>& notes, const ModuleText& first, const ModuleText& second,
                 SixVoiceReport& report) {
    const ModuleVoices one(first);
    const ModuleVoices two(second);
    const auto heard = [&](std::uint64_t row) {
        // Each set bit is a pitch class heard on the row in either module; a module that has ended
        // adds nothing.
        return static_cast<std::uint16_t>((row < first.rows.size() ? one.heard(row) : 0) |
                                          (row < second.rows.size() ? two.heard(row) : 0));
    };
    // A note lasts at least one tick: start 10 and end 10 give 11. A late end adds a tick, so an
    // end of 20 becomes 21 and the note still sounds at tick 20.
    const auto end_of = [&](std::size_t i) { return std::max(notes[i].end + (notes[i].late_end ? 1 : 0), notes[i].start + 1); };
    std::multiset<std::pair<std::uint64_t, int>> sounding_ends;  // end, pitch
    std::multiset<int> sounding;
    // Takes the notes in groups that share a start tick, which needs them ordered by start, with
    // those of one row side by side.
    for (std::size_t first_note = 0; first_note < notes.size();) {
        const std::uint64_t tick = notes[first_note].start;
        std::size_t last = first_note;
        while (last < notes.size() && notes[last].start == tick) ++last;
        // Notes ending on this tick leave before the new ones enter, so a note does not overlap
        // the one that follows it.
        while (!sounding_ends.empty() && sounding_ends.begin()->first <= tick) {
            // Erasing through the iterator drops one copy; erasing by value would remove every
            // sounding note of that pitch.
            sounding.erase(sounding.find(sounding_ends.begin()->second));
            sounding_ends.erase(sounding_ends.begin());
        }
        for (std::size_t i = first_note; i < last; ++i) {
            if (notes[i].duplicate) continue;
            sounding.insert(notes[i].pitch);
            sounding_ends.insert({end_of(i), notes[i].pitch});
        }
        std::multiset<int> row_notes = sounding;
        // Later notes of the same row are ranked with this group: if nothing else sounds, 60
        // followed by 67 a few ticks later on the row makes 67 the highest and 60 the lowest.
        for (std::size_t i = last; i < notes.size() && notes[i].onset_row == notes[first_note].onset_row; ++i) {
            if (!notes[i].duplicate) row_notes.insert(notes[i].pitch);
        }
        // The set is empty when the group holds only duplicates and nothing sounds; -1 and 128 lie
        // outside the MIDI pitches, so no note matches them.
        const int highest = row_notes.empty() ? -1 : *row_notes.rbegin();
        const int lowest = row_notes.empty() ? 128 : *row_notes.begin();
        for (std::size_t i = first_note; i < last; ++i) {
            const SongNote& note = notes[i];
            if (note.duplicate) continue;
            // A unison may join a note already sounding without a new cell, so a voice carrying
            // its name is enough.
            const bool written = cell_of(first, note.onset_row, note.pitch) || cell_of(second, note.onset_row, note.pitch) ||
                                 (note.unison && (sounds(one, first.rows.size(), note.onset_row, note.pitch) ||
                                                  sounds(two, second.rows.size(), note.onset_row, note.pitch)));
            ++report.notes;
            report.notes_written += written ? 1 : 0;
            if (note.pitch == highest) {
                ++report.melody_notes;
                report.melody_written += written ? 1 : 0;
            }
            // A note alone is both highest and lowest, and counts as melody only.
            if (lowest < highest && note.pitch == lowest) {
                ++report.bass_notes;
                report.bass_written += written ? 1 : 0;
            }
            if (note.pitch == highest || note.pitch == lowest) continue;
            ++report.inner_notes;
            // A chord's ornament may play an inner note in another octave, so only its pitch class
            // is looked up: a shown name of 64 is tested at bit 4.
            report.inner_heard += (heard(note.onset_row) >> (shown_pitch(note.pitch) % 12)) & 1u;
        }
        first_note = last;
    }
}

bool strikes_drum(const ModuleCell& cell) { return cell.note >= 0 && (is_drum_alone(cell.sample) || is_drum_over(cell.sample)); }

// A note cell of the second module is false where no note of its name
// starts on its row: it plays its notes as notes, no chords, and drum hits.
void count_false_cells(const std::vector<SongNote>& notes, const ModuleText& second, SixVoiceReport& report) {
    // Keyed by row and shown name, so a cell finds its note whichever voice it stands in.
    std::set<std::pair<std::uint64_t, int>> starts;
    for (const SongNote& note : notes) starts.insert({note.onset_row, shown_pitch(note.pitch)});
    for (std::uint64_t r = 0; r < second.rows.size(); ++r) {
        for (const ModuleCell& cell : second.rows[r]) {
            if (cell.note >= 0 && !strikes_drum(cell) && !starts.count({r, cell.note})) ++report.false_cells;
            if (cell.ornament != 0) report.problems.push_back("row " + std::to_string(r) + " of the second module: an ornament");
        }
    }
}

// The first voice with a drum sample decides. No value means a row without a drum, or one past the
// module's end.
std::optional<int> drum_kind_of_row(const ModuleText& module, std::uint64_t row) {
    if (row >= module.rows.size()) return std::nullopt;
    for (const ModuleCell& cell : module.rows[row]) {
        if (strikes_drum(cell)) return kind_of_sample(cell.sample);
    }
    return std::nullopt;
}

// Every row the song strikes a drum on is heard: the first module plays
// its hit, or else the second plays the row's kept hit; the second plays
// no other.
void count_drum_rows(const std::map<std::uint64_t, DrumHit>& hits, const ModuleText& first, const ModuleText& second,
                     SixVoiceReport& report) {
    for (const auto& [row, hit] : hits) {
        if (row >= first.rows.size()) continue;
        ++report.drum_rows;
        const bool by_first = drum_kind_of_row(first, row).has_value();
        const std::optional<int> by_second = drum_kind_of_row(second, row);
        report.drum_rows_heard += by_first || by_second ? 1 : 0;
        const std::string where = "row " + std::to_string(row) + ": ";
        if (!by_first && !by_second) report.problems.push_back(where + "a drum hit neither module plays");
        if (by_first && by_second) report.problems.push_back(where + "a drum hit both modules play");
        // The kind is compared only where the second module plays the hit alone; for the first
        // module, having a drum on the row is enough.
        if (!by_first && by_second && *by_second != hit.kind) {
            report.problems.push_back(where + "the second module's drum is of kind " + std::to_string(*by_second) +
                                      ", not " + std::to_string(hit.kind));
        }
    }
    for (std::uint64_t r = 0; r < second.rows.size(); ++r) {
        // This tests whether a kind is present, not its value, so a kind of 0 still counts as a
        // drum.
        if (drum_kind_of_row(second, r) && !hits.count(r)) {
            report.problems.push_back("row " + std::to_string(r) + " of the second module: a drum where the song has none");
        }
    }
}

}  // namespace

SixVoiceReport check_six_voices(std::string_view midi_bytes, const quellaro::TrackerOptions& options) {
    SixVoiceReport report;
    quellaro::TrackerOptions two_chips = options;
    two_chips.chips = 2;
    // The one-chip module with the pair's strums.
    quellaro::TrackerOptions one_chip = options;
    one_chip.chips = 1;
    // The strum length is asked of the options already set to two chips; with another length the
    // one-chip text could differ from the pair's first module.
    one_chip.arpeggio_frames = two_chips.strum_frames();
    report.first = check_tracker_conversion(midi_bytes, one_chip);
    const Converted one = converted(midi_bytes, one_chip);
    const Converted two = converted(midi_bytes, two_chips);
    const std::optional<std::string>& alone = one.module;
    const std::optional<std::string>& pair = two.module;
    report.converted = pair.has_value();
    if (!alone || !pair) return report;
    // The second module starts at the first line `[Module]` after one blank line.
    const std::string start = std::string(kBlankLine) + std::string(kBlankLine) + "[Module]" + std::string(kBlankLine);
    const std::size_t split = pair->find(start);
    if (split == std::string::npos) {
        report.problems.push_back("no second module after one blank line");
        return report;
    }
    // Keeps the line ending that closes the first module's last line, so the text can be compared
    // whole with the one-chip module.
    const std::string first_text = pair->substr(0, split + kBlankLine.size());
    // Skips both line endings, 4 characters, so the second text begins at `[Module]` and the blank
    // line belongs to neither part.
    const std::string second_text = pair->substr(split + 2 * kBlankLine.size());
    // The first module is the one-chip module, unless the second chip's patterns
    // ran out first and both were cut there, as the message says.
    const bool cut_earlier = two.errors.find("quellaro: the song needs more than") != std::string::npos &&
                             first_text.size() < alone->size();
    if (first_text != *alone && !cut_earlier) {
        report.problems.push_back("the first module is not the one-chip module");
        return report;
    }
    for (const std::string& problem : check_module(second_text)) report.problems.push_back("second module: " + problem);
    const std::optional<ModuleText> first = read_module(first_text);
    const std::optional<ModuleText> second = read_module(second_text);
    if (!first || !second) {
        report.problems.push_back("a module cannot be read back");
        return report;
    }
    check_in_step(*first, *second, report);
    check_console(two.console, *first, *second, report);
    quellaro::MidiFile file;
    quellaro::load_midi_file(midi_bytes, file);
    const Taken taken = taken_tracks(file, taken_note_counts(file, options.channels), options);
    SongModel song = song_model(file, taken.tracks, options);
    // The rows per beat come from the one-chip check, so report.first must be filled before the
    // song is placed on rows.
    const std::uint64_t grid_rows = report.first.rows_per_beat;
    const quellaro::Grid grid{grid_rows, quellaro::ticks_per_quarter(file.division)};
    // Both note counts below read onset_row, and count_parts reads unison too, so the notes are
    // placed and their unisons found first.
    place_on_rows(song.notes, grid);
    find_unisons(song.notes);
    count_parts(song.notes, *first, *second, report);
    count_false_cells(song.notes, *second, report);
    count_drum_rows(kept_hits(drum_hits(file, taken.tracks, options, grid)), *first, *second, report);
    return report;
}

}  // namespace checks
