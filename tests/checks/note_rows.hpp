// What the music check's judge of notes looks up, worked out once before it
// judges a row: the notes a drum strikes again, each voice's next note or
// release, the voices busy as each row starts, each name's spans and the
// notes by release; and the small questions every part of the judge asks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checks/module_voices.hpp"

namespace checks::music {

// What the judge of notes counts as it goes, shared by its parts.
struct NoteTally {
    std::uint64_t cells = 0;
    std::uint64_t exact = 0;
    std::uint64_t missing = 0;
    std::uint64_t unplayed = 0;
    std::uint64_t maybe_in_chord = 0;   // of the missing, notes the chord may have taken
    std::uint64_t shared_in_chord = 0;  // of the written, notes in the chord beside another of their name on their row
    std::uint64_t unsure = 0;           // of the written, notes matched to a cell that may strike another again
    std::uint64_t surely_cut = 0;
    std::uint64_t maybe_cut = 0;
};

// The module's rows and the song's notes, as the judge of notes reads them.
class NoteRows {
public:
    static constexpr std::size_t kChordVoice = 1;

    // Onset and the latest release up to that note, of one name's notes by onset.
    using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

    NoteRows(const ModuleText& module, const ModuleVoices& voices, const RowFacts& facts, const std::vector<SongNote>& notes,
             const TrackerOptions& options);

    const ModuleText& module;
    const ModuleVoices& voices;
    const RowFacts& facts;
    const TrackerOptions& options;
    const bool chords;
    const std::size_t drum_voice;

    std::size_t rows() const { return module.rows.size(); }
    const ModuleCell& cell(std::uint64_t row, std::size_t v) const { return module.rows[row][v]; }

    // The next row after `row` where voice `v` holds a note or a release.
    std::uint64_t next_event(std::uint64_t row, std::size_t v) const { return next_event_[row][v]; }
    bool is_note_at(std::uint64_t row, std::size_t v) const { return row != kNever && module.rows[row][v].note >= 0; }
    // A note struck again with a drum-over sample for the row's drum hit.
    bool restrike(std::uint64_t row, std::size_t v) const { return restrike_[row][v]; }
    // Voices sounding a note as the row starts.
    std::size_t busy_before(std::uint64_t row) const { return busy_before_[row]; }
    const Spans& spans_of(std::size_t name) const { return spans_by_name_[name]; }
    std::size_t names() const { return spans_by_name_.size(); }
    // The notes by release row.
    const std::vector<std::size_t>& by_release() const { return by_release_; }

    bool pinned_track(std::size_t track) const { return options.melody_track == track || options.bass_track == track; }

    bool voice_fits(std::size_t v, std::size_t track) const {
        const auto fits_pin = [&](const std::optional<std::size_t>& pin, std::size_t pinned_voice) {
            return !pin || ((v == pinned_voice) == (track == *pin));
        };
        return fits_pin(options.melody_track, 0) && fits_pin(options.bass_track, kVoices - 1);
    }

    int start_volume(const SongNote& note) const { return facts.levels.at_tick(note.channel, note.velocity, note.start); }
    int row_end_volume(const SongNote& note, std::uint64_t row) const {
        return facts.levels.at_row_end(note.channel, note.velocity, row, facts.grid);
    }

    // Voices that show a note on its own: not the chord voice, not a drum
    // alone, not a note struck again for a drum hit.
    bool shows_notes(std::uint64_t row, std::size_t v) const {
        return !(chords && v == kChordVoice) && voices.kind(row, v) == ModuleVoices::Kind::tone && !restrike_[row][v];
    }

    // A drum-over cell of the drum voice, on a hit's row, of the name the voice sounds already.
    bool drum_over_its_note(std::uint64_t row, std::size_t v) const {
        const ModuleCell& shown = module.rows[row][v];
        return v == drum_voice && facts.drum_on(row) && is_drum_over(shown.sample) && voices.sounding_before(row, v) &&
               voices.note_before(row, v) == shown.note;
    }

    // Without volumes a drum-over cell of the name its voice sounds already may
    // strike that note again, for a folded note of another key, rather than
    // start the note matched to it, which may then be never written.
    bool may_be_restrike(std::uint64_t row, std::size_t v) const { return !options.volumes && drum_over_its_note(row, v); }

    // The first row from row k, before `end`, where voice v shows a note other
    // than `name`; kNever if none.
    std::uint64_t first_other_cell(std::uint64_t k, std::size_t v, int name, std::uint64_t end) const;

    static std::string where(std::uint64_t row, std::size_t v) {
        return "row " + std::to_string(row) + " voice " + std::to_string(v + 1) + ": ";
    }

private:
    std::vector<std::array<bool, kVoices>> restrike_;
    std::vector<std::array<std::uint64_t, kVoices>> next_event_;
    std::vector<std::size_t> busy_before_;
    std::array<Spans, quellaro::kPitchCount> spans_by_name_;
    std::vector<std::size_t> by_release_;
};

}  // namespace checks::music
