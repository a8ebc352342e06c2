#include "checks/tracker_checks.hpp"

#include <algorithm>
#include <bitset>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "app/tracker_conversion.hpp"
#include "checks/beat_clock.hpp"
#include "checks/conversion_checks.hpp"
#include "checks/module_checker.hpp"
#include "checks/module_text.hpp"
#include "checks/module_voices.hpp"
#include "checks/note_check.hpp"
#include "checks/song_model.hpp"
#include "midi/midi_file.hpp"
#include "song/song_info.hpp"
#include "midi/track_decoder.hpp"
#include "rows/drums.hpp"
#include "rows/tracker_rows.hpp"

namespace checks {
namespace {

using namespace music;  // NOLINT: the song model is this check's own

using quellaro::ChannelMask;
using quellaro::Grid;
using quellaro::MidiEvent;
using quellaro::MidiFile;
using quellaro::TrackerOptions;

constexpr int kSetSpeed = 0xB;
// A module that reaches this many play-order entries, or kMaxPatterns filled patterns, is allowed
// to end before the song does; check_module_rows accepts a short module on no other ground.
constexpr std::size_t kMaxOrder = 255;
constexpr std::size_t kMaxPatterns = 85;
// The converter is always given this name, so the title falls back to "song" when neither the
// options nor a track name sets one.
constexpr std::string_view kInputName = "song.mid";

// Pitches of notes, with repeats.
class Pitches {
public:
    // The pitch indexes count_ directly, so it must lie from 0 to kPitchCount - 1.
    void add(int pitch) { ++count_[static_cast<std::size_t>(pitch)], ++total_; }
    // Takes out one earlier add of the same pitch. The counts are unsigned, so a remove without
    // its add would wrap them round to a huge value.
    void remove(int pitch) { --count_[static_cast<std::size_t>(pitch)], --total_; }
    std::uint32_t total() const { return total_; }
    // Gives 128 when empty, above any MIDI key, so that an empty set drops out when callers take
    // the std::min of two sets.
    int lowest() const {
        int pitch = 0;
        while (pitch < 127 && count_[static_cast<std::size_t>(pitch)] == 0) ++pitch;
        return total_ == 0 ? 128 : pitch;
    }
    // Gives -1 when empty, the counterpart of lowest() for std::max.
    int highest() const {
        int pitch = 127;
        while (pitch > 0 && count_[static_cast<std::size_t>(pitch)] == 0) --pitch;
        return total_ == 0 ? -1 : pitch;
    }

private:
    std::array<std::uint32_t, quellaro::kPitchCount> count_{};
    std::uint32_t total_ = 0;
};

// A note sounds at its own tick, and at its end's when it ends after that tick's starts.
std::uint64_t sounds_until(const SongNote& note) { return std::max(note.end + (note.late_end ? 1 : 0), note.start + 1); }

// Where each note stands among those sounding and struck at its tick.
void find_parts(std::vector<SongNote>& notes) {
    // The notes must come sorted by start, since equal starts are taken as one run. This second
    // list of indices puts them in the order they stop sounding, so both ends are swept once,
    // without searching the notes again for each tick.
    std::vector<std::size_t> by_end(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) by_end[i] = i;
    // A note from 0 to 480 sounds until 480 and is gone for the starts at 480; with late_end it
    // sounds until 481 and still counts there. A note of no length at 480 also gets 481, so it
    // sounds at its own tick.
    std::stable_sort(by_end.begin(), by_end.end(), [&](std::size_t a, std::size_t b) { return sounds_until(notes[a]) < sounds_until(notes[b]); });
    Pitches sounding;
    std::size_t ended = 0;
    for (std::size_t first = 0; first < notes.size();) {
        std::size_t last = first;
        while (last < notes.size() && notes[last].start == notes[first].start) sounding.add(notes[last++].pitch);
        // Adding this tick's notes before removing the ended ones is sound because sounds_until is
        // at least start + 1: a note struck now cannot leave now, and a note that leaves was added
        // at an earlier tick.
        for (; ended < by_end.size() && sounds_until(notes[by_end[ended]]) <= notes[first].start; ++ended) {
            sounding.remove(notes[by_end[ended]].pitch);
        }
        // The flags wait until the whole tick is in, so notes struck together are weighed against
        // each other. For 60, 64 and 67 struck at once, 67 is top, 60 is bottom and 64 neither; a
        // note alone is top only.
        for (std::size_t i = first; i < last; ++i) {
            notes[i].top = notes[i].pitch == sounding.highest();
            notes[i].bottom = sounding.total() > 1 && notes[i].pitch == sounding.lowest();
        }
        first = last;
    }
}

// A line of the song, melody or bass: how many of its notes are heard, and
// how many stay in the voice of the line's note heard before them.
class Line {
public:
    // The counters are references into the caller's report, so add() writes the results straight
    // there and the report must outlive the line.
    Line(std::uint64_t& notes, std::uint64_t& heard, std::uint64_t& follows, std::uint64_t& same_voice)
        : notes_(notes), heard_(heard), follows_(follows), same_voice_(same_voice) {}

    // An unheard note counts in notes_ but leaves voice_ as it was, so the next heard note is
    // compared across the gap. Notes heard in voices 0, none, 0 and 2 give 4 notes, 3 heard, 2
    // follows and 1 in the same voice.
    void add(const SongNote& note) {
        ++notes_;
        if (!note.heard) return;
        ++heard_;
        if (voice_ != kVoices) {
            ++follows_;
            same_voice_ += note.voice == voice_ ? 1 : 0;
        }
        voice_ = note.voice;
    }

private:
    std::uint64_t& notes_;
    std::uint64_t& heard_;
    std::uint64_t& follows_;
    std::uint64_t& same_voice_;
    // kVoices means that no note of the line has been heard yet; the first heard one therefore
    // follows nothing.
    std::size_t voice_ = kVoices;
};

// The columns beside the notes: samples, ornaments and the envelope that
// turns one off, volumes without a note, effects, and the noise field.
class CellCheck {
public:
    // Only references are kept, so the module, voices, facts, options and report must all outlive
    // this object.
    CellCheck(const ModuleText& module, const ModuleVoices& voices, const RowFacts& facts, const TrackerOptions& options,
              TrackerReport& report)
        : module_(module), voices_(voices), facts_(facts), options_(options), report_(report), check_(report) {}

    // Goes through the rows once, the three cells before the row as a whole. volume_changes() and
    // slides() are complete only after it returns.
    void run() {
        for (std::uint64_t r = 0; r < module_.rows.size(); ++r) {
            bool drum = false;
            for (std::size_t v = 0; v < kVoices; ++v) {
                check_cell(r, v);
                drum = drum || (module_.rows[r][v].note >= 0 && (is_drum_alone(module_.rows[r][v].sample) ||
                                                                 is_drum_over(module_.rows[r][v].sample)));
            }
            // Counts rows and not cells, so a row adds at most one however many of its voices show
            // a drum sample.
            report_.drums_written += drum ? 1 : 0;
            // The noise field must be non-zero exactly on rows that strike a drum, and never above
            // 0x1F.
            if (drum != (module_.rows[r].noise != 0) || module_.rows[r].noise > 0x1F) {
                check_.fail("row " + std::to_string(r) + ": noise " + std::to_string(module_.rows[r].noise) +
                            (drum ? " on a drum row" : " on a row that strikes no drum"));
            }
            check_drum(r);
        }
    }

    std::uint64_t volume_changes() const { return volume_changes_; }
    std::uint64_t slides() const { return slides_; }

private:
    void check_cell(std::uint64_t r, std::size_t v) {
        const ModuleCell& cell = module_.rows[r][v];
        const bool note = cell.note >= 0;
        // An envelope is accepted only as the value that turns an ornament off: on a note with no
        // ornament of its own, in a voice whose ornament was still on before this row.
        if (cell.envelope != 0 && (cell.envelope != kEnvelopeOff || cell.ornament != 0 || !note || voices_.ornament_before(r, v) == 0)) {
            check_.fail(where(r, v) + "envelope " + std::to_string(cell.envelope) + " where no ornament is turned off");
        }
        // The empty-ornament lookup comes last, so it is reached only for a tone in voice 2 (index
        // 1) with chords on.
        if (cell.ornament != 0 && (voices_.kind(r, v) != ModuleVoices::Kind::tone || !plays_chords(options_) || v != 1 ||
                                   module_.ornaments[static_cast<std::size_t>(cell.ornament)].empty())) {
            check_.fail(where(r, v) + "ornament " + std::to_string(cell.ornament) + " outside the chords of voice 2");
        }
        if (note) {
            check_sample(r, v, cell);
        } else {
            check_without_note(r, v, cell);
        }
        check_effect(r, v, cell);
    }

    void check_sample(std::uint64_t r, std::size_t v, const ModuleCell& cell) {
        const bool drum = is_drum_alone(cell.sample) || is_drum_over(cell.sample);
        if (!options_.instruments && cell.sample != kNoteSample && !drum) {
            check_.fail(where(r, v) + "a note without sample 1 or a drum sample");
        }
        // Bit n of module_.samples says that sample n is written, so a note in sample 3 needs bit
        // 3 set.
        if (options_.instruments && !drum && ((module_.samples >> cell.sample) & 1u) == 0) {
            check_.fail(where(r, v) + "a note of sample " + std::to_string(cell.sample) + ", which is not written");
        }
        // Covers drum samples that have no hit behind them; check_drum covers the other direction,
        // a kept hit without its sample.
        if (drum && (!facts_.drum_on(r) || v != options_.drums.voice)) {
            check_.fail(where(r, v) + "drum sample " + std::to_string(cell.sample) + " where the drum voice has no hit");
        }
    }

    // A volume with no note changes a sounding note's volume as its channel's controllers change.
    void check_without_note(std::uint64_t r, std::size_t v, const ModuleCell& cell) {
        // The level may have changed on any channel, not just the one the sounding note came from.
        // A release does not qualify, since only a kEmpty cell can hold a note on.
        const bool change = cell.note == ModuleCell::kEmpty && cell.volume != 0 && cell.sample == 0 && options_.volumes &&
                            voices_.sounding_before(r, v) && facts_.levels.changes_on(r, facts_.grid);
        // Or a chord voice holds its cell as a note joins it, louder or softer.
        const bool held_chord = cell.note == ModuleCell::kEmpty && cell.volume != 0 && cell.sample == 0 && options_.volumes &&
                                plays_chords(options_) && v == 1 && voices_.sounding_before(r, v) && voices_.ornament(r, v) == 0;
        // A cell that fits both descriptions still counts once; the total is later compared with
        // the console's Volume Changes.
        volume_changes_ += change || held_chord ? 1 : 0;
        // A sample number without a note fails whatever else the cell holds; a volume passes if
        // either case above explains it.
        if (cell.sample != 0 || (cell.volume != 0 && !change && !held_chord)) {
            check_.fail(where(r, v) + "a sample or volume without a note");
        }
    }

    void check_effect(std::uint64_t r, std::size_t v, const ModuleCell& cell) {
        if (cell.effect == ModuleCell::kNoEffect) return;
        if (cell.effect == kSetSpeed) {
            // It goes in the first voice whose effect column holds no slide.
            for (std::size_t u = 0; u < v; ++u) {
                // A set-speed effect in voice 3 is right only if voices 1 and 2 both hold slides
                // on this row. An empty effect column before it also fails here.
                const int before = module_.rows[r][u].effect;
                if (before != kSlideDown && before != kSlideUp) check_.fail(where(r, v) + "a set-speed effect past a free effect column");
            }
            return;
        }
        const bool slide = cell.effect == kSlideDown || cell.effect == kSlideUp;
        if (!slide) {
            check_.fail(where(r, v) + "effect " + std::to_string(cell.effect) + ", neither set-speed nor a slide");
            return;
        }
        // A slide with parameter 0 moves nothing and is left out, so the total matches what the
        // console counts as Bends.
        slides_ += cell.parameter != 0 ? 1 : 0;
        // The one accepted form with parameter 0 is a slide down with delay 1, which ends a slide.
        // Other slides need a non-zero parameter, and a delay of 0 fails for all of them.
        const bool ends = cell.parameter == 0 && cell.effect == kSlideDown && cell.delay == 1;
        if (!options_.bends || !voices_.sounding(r, v) || cell.delay == 0 || (cell.parameter == 0 && !ends)) {
            check_.fail(where(r, v) + "a slide " + std::to_string(cell.effect) + std::to_string(cell.delay) + "/" +
                        std::to_string(cell.parameter) + (options_.bends ? " where no note sounds" : " with bends off"));
        }
    }

    // The row's kept hit strikes its kind's sample in the drum voice.
    void check_drum(std::uint64_t r) {
        const auto hit = facts_.drums.find(r);
        if (hit == facts_.drums.end()) return;
        const std::size_t v = options_.drums.voice;
        const ModuleCell& cell = module_.rows[r][v];
        const bool alone = is_drum_alone(cell.sample);
        // Over a note the voice sounds only a kick or a tom strikes; the other kinds are left out.
        const bool over_note = voices_.kind(r, v) == ModuleVoices::Kind::tone || voices_.sounding(r, v);
        constexpr int kKick = 0;
        constexpr int kTom = 2;
        const bool pitched = hit->second.kind == kKick || hit->second.kind == kTom;
        if (over_note && !pitched && !alone) {
            if (is_drum_over(cell.sample)) check_.fail(where(r, v) + "a drum of kind " + std::to_string(hit->second.kind) + " over a note");
            return;
        }
        if (cell.note < 0 || (!alone && !is_drum_over(cell.sample)) || kind_of_sample(cell.sample) != hit->second.kind) {
            check_.fail(where(r, options_.drums.voice) + "no drum sample of kind " + std::to_string(hit->second.kind) +
                        " for key " + std::to_string(hit->second.key));
            return;
        }
        const int volume = options_.volumes ? volume_for(hit->second.velocity) : 0;
        if (alone && (cell.note != shown_pitch(drum_note(hit->second)) || cell.volume != volume)) {
            check_.fail(where(r, options_.drums.voice) + "a drum alone as " + note_text(cell.note) + " volume " +
                        std::to_string(cell.volume) + ", not " + note_text(drum_note(hit->second)) + " volume " + std::to_string(volume));
        }
    }

    // Rows are named from 0 and voices from 1, so index 1 reads as "voice 2" in a message.
    static std::string where(std::uint64_t row, std::size_t v) {
        return "row " + std::to_string(row) + " voice " + std::to_string(v + 1) + ": ";
    }

    const ModuleText& module_;
    const ModuleVoices& voices_;
    const RowFacts& facts_;
    const TrackerOptions& options_;
    TrackerReport& report_;
    Check check_;
    std::uint64_t volume_changes_ = 0;
    std::uint64_t slides_ = 0;
};

// Each ornament steps through a chord's notes from its lowest, rising, each
// value held `frames` frames; the console names as many as the module writes.
void check_ornaments(const ModuleText& module, const TrackerOptions& options, std::uint64_t named, Check& check) {
    const std::size_t frames = std::max<std::size_t>(options.strum_frames(), 1);
    for (std::size_t n = 1; n < module.ornaments.size(); ++n) {
        const std::vector<int>& values = module.ornaments[n];
        const bool expected = n <= named || (named == 0 && n == 1);  // a module without chords keeps one plain ornament
        if (values.empty() == expected) check.fail("ornament " + std::to_string(n) + (expected ? " missing" : " not named"));
        if (values.empty() || n > named) continue;
        // As struck, the steps play once and the lowest note then holds: one more 0, looped on.
        const bool strum = options.chords == quellaro::ChordRule::as_struck;
        const std::size_t steps = strum ? values.size() - 1 : values.size();
        bool good = steps % frames == 0 && steps >= 2 * frames && values[0] == 0 &&
                    module.ornament_loops[n] == (strum ? steps : 0) && (!strum || values.back() == 0);
        for (std::size_t i = 0; good && i < steps; ++i) {
            const bool run_start = i % frames == 0;
            good = values[i] >= 0 && values[i] < 12 &&
                   (i == 0 || (run_start ? values[i] > values[i - 1] : values[i] == values[i - 1]));
        }
        if (!good) check.fail("ornament " + std::to_string(n) + " is not a chord's steps of " + std::to_string(frames) + " frames");
    }
}

// The melody and bass of the song: each note against the notes sounding
// when it starts and those that start later on its row, which the module
// plays together with it; the highest of them is melody and, of two keys or
// more, the lowest is bass. A key struck twice at one tick by one track and
// channel counts once.
void count_melody_and_bass(const std::vector<SongNote>& notes, const ModuleVoices& voices, std::uint64_t rows,
                           TrackerReport& report) {
    // Duplicates are left out here and in both pitch sets below, so that each remove has its add.
    // The notes must be sorted by start, with rows that never go back.
    std::vector<std::size_t> by_end;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (!notes[i].duplicate) by_end.push_back(i);
    }
    // A note sounds at its own tick, and at its end's when it ends after that tick's starts.
    const auto end_of = [&](std::size_t i) { return std::max(notes[i].end + (notes[i].late_end ? 1 : 0), notes[i].start + 1); };
    std::stable_sort(by_end.begin(), by_end.end(), [&](std::size_t a, std::size_t b) { return end_of(a) < end_of(b); });
    Line melody(report.melody_notes, report.melody_written, report.melody_follows, report.melody_same_voice);
    Line bass(report.bass_notes, report.bass_written, report.bass_follows, report.bass_same_voice);
    Pitches sounding;
    Pitches later_on_row;
    std::size_t ended = 0;
    std::size_t row_end = 0;  // the first note past the current row
    for (std::size_t first = 0; first < notes.size();) {
        // A new row begins exactly when the sweep reaches the first note past the old one. All its
        // notes go into later_on_row at once and move to `sounding` as their ticks come, so each
        // note of the row is in one set or the other until it ends.
        if (first == row_end) {
            for (; row_end < notes.size() && notes[row_end].onset_row == notes[first].onset_row; ++row_end) {
                if (!notes[row_end].duplicate) later_on_row.add(notes[row_end].pitch);
            }
        }
        const std::uint64_t tick = notes[first].start;
        std::size_t last = first;
        while (last < notes.size() && notes[last].start == tick) ++last;
        for (; ended < by_end.size() && end_of(by_end[ended]) <= tick; ++ended) sounding.remove(notes[by_end[ended]].pitch);
        for (std::size_t i = first; i < last; ++i) {
            if (notes[i].duplicate) continue;
            sounding.add(notes[i].pitch);
            later_on_row.remove(notes[i].pitch);
        }
        // If 60 starts a row at tick 0 and 72 follows at tick 10 of the same row, then at tick 0
        // the highest is 72 and the lowest 60, so 60 is bass and not melody. An empty set gives -1
        // or 128 and has no say.
        const int highest = std::max(sounding.highest(), later_on_row.highest());
        const int lowest = std::min(sounding.lowest(), later_on_row.lowest());
        for (std::size_t i = first; i < last; ++i) {
            const SongNote& note = notes[i];
            if (note.duplicate) continue;
            if (note.pitch == highest) melody.add(note);
            // Without `lowest < highest` a note sounding alone would count as bass as well as
            // melody.
            if (lowest < highest && note.pitch == lowest) bass.add(note);
            if (note.pitch == highest || note.pitch == lowest) continue;
            ++report.inner_notes;
            // An inner note counts as heard when its name sounds in the module on that row, in
            // whatever octave, since only the pitch modulo 12 is looked up. The row test comes
            // first because the note may start past the module's end.
            const bool heard = note.onset_row < rows && ((voices.heard(note.onset_row) >> (shown_pitch(note.pitch) % 12)) & 1u);
            report.inner_heard += heard ? 1 : 0;
        }
        first = last;
    }
}

// The speed on every row: the header's, then each set-speed effect's.
void check_speed(const ModuleText& module, const SongFacts& facts, const Grid& grid, const TrackerOptions& options,
                 TrackerReport& report) {
    Check check(report);
    int speed = module.speed;
    std::uint32_t tempo = quellaro::kDefaultTempo;
    std::size_t next = 0;
    BeatClock clock(grid.rows_per_beat, whole_speeds(options));
    const std::uint64_t row_parts = grid.ticks.numerator;  // a tick's place in its row, in 1/row_parts rows
    for (std::uint64_t r = 0; r < module.rows.size(); ++r) {
        // The row's own time, in 1/row_parts of a 1/unit frame: the part of it before each tempo event
        // inside it plays at the tempo before.
        std::int64_t song_row = 0;
        std::uint64_t place = 0;
        for (; next < facts.tempo.size() && grid.row_of(facts.tempo[next].tick) <= r; ++next) {
            if (grid.ticks.smpte) continue;  // SMPTE time ignores tempo
            const std::uint64_t tick = facts.tempo[next].tick;
            if (grid.row_of(tick) == r && row_parts > 0) {
                const std::uint64_t at = tick % row_parts * (grid.rows_per_beat * grid.ticks.denominator) % row_parts;
                song_row += static_cast<std::int64_t>(at - place) * tempo;
                place = at;
            }
            tempo = facts.tempo[next].tempo;
        }
        song_row += static_cast<std::int64_t>(row_parts - place) * tempo;
        // Speeds that alternate play the row's own time, as a tempo; whole speeds its last tempo.
        const auto whole = static_cast<std::int64_t>(std::max<std::uint64_t>(row_parts, 1));
        const auto own = row_parts == 0 ? tempo : static_cast<std::uint32_t>((song_row + whole / 2) / whole);
        for (std::size_t v = 0; v < kVoices; ++v) {
            const ModuleCell& cell = module.rows[r][v];
            if (cell.effect != kSetSpeed) continue;  // CellCheck judges the slides
            if (options.speed) check.fail("row " + std::to_string(r) + ": a set-speed effect with a fixed speed");
            speed = cell.parameter;
        }
        const int expected = options.speed ? *options.speed : speed_for(tempo, grid.rows_per_beat);
        clock.check_row(r, speed, expected, whole_speeds(options) ? tempo : own, effects_all_slides(module, r), check,
                        report);
    }
}

// Chooses the grid by counting the notes that start on a row of each candidate in turn. The order
// of kGridCandidates matters, as the first good enough one is taken even if a later one would fit
// more notes.
std::uint64_t expected_rows_per_beat(const std::vector<SongNote>& notes, const quellaro::TicksPerQuarter& ticks) {
    std::size_t best = 0;
    std::array<std::uint64_t, quellaro::kGridCandidates.size()> on_grid{};
    for (std::size_t i = 0; i < on_grid.size(); ++i) {
        for (const SongNote& note : notes) {
            on_grid[i] += quellaro::starts_on_row(note.start, quellaro::kGridCandidates[i], ticks) ? 1 : 0;
        }
        // Good enough is 98 percent, in whole numbers to avoid rounding: of 200 notes, 196 pass
        // (19600 against 19600) and 195 do not. With no notes at all 0 >= 0 holds, and the first
        // candidate is returned.
        if (on_grid[i] * 100 >= notes.size() * 98) return quellaro::kGridCandidates[i];
        // Strictly more is needed to replace the best, so a tie stays with the earlier candidate.
        if (on_grid[i] > on_grid[best]) best = i;
    }
    return quellaro::kGridCandidates[best];
}

// Every play-order entry but the last has the same number of rows.
void check_pattern_lengths(const ModuleText& module, const TrackerOptions& options, Check& check) {
    if (module.order.empty()) return;
    // Without a length in the options the first entry's pattern sets it, which is why an empty
    // order has to return before this line.
    const std::size_t length = options.pattern_rows.value_or(module.patterns[static_cast<std::size_t>(module.order[0])].size());
    for (std::size_t i = 0; i < module.order.size(); ++i) {
        const std::size_t rows = module.patterns[static_cast<std::size_t>(module.order[i])].size();
        const bool last = i + 1 == module.order.size();
        // For a length of 64, entries of 64, 64 and 20 rows pass; 64, 20 and 64 fail at entry 1,
        // and a last entry of 70 fails too.
        if (last ? rows > length : rows != length) {
            check.fail("play-order entry " + std::to_string(i) + " has " + std::to_string(rows) + " rows, not " +
                       std::to_string(length));
        }
    }
}

// Everything one run of the converter gives back, with both output streams caught as text.
// `module` is empty when the run wrote none.
struct Conversion {
    std::optional<std::string> module;
    bool usage_error = false;
    std::string console;
    std::string errors;
};

// Calls the converter in this process with string streams, so that its messages can be checked
// like its module.
Conversion convert(std::string_view bytes, const TrackerOptions& options) {
    std::ostringstream console;
    std::ostringstream errors;
    const quellaro::TrackerOutcome outcome = quellaro::convert_tracker(std::string(bytes), options, kInputName, console, errors);
    return Conversion{outcome.module, outcome.usage_error, console.str(), errors.str()};
}

// A release is not empty here: it differs from kEmpty although it starts no note.
bool is_empty_row(const ModuleRow& row) {
    return std::all_of(row.begin(), row.end(), [](const ModuleCell& cell) {
        return cell.note == ModuleCell::kEmpty && cell.sample == 0 && cell.volume == 0 && cell.effect == ModuleCell::kNoEffect;
    });
}

// The choices the console states, against the options and the song.
void check_choices(const std::map<std::string, std::string>& values, const ModuleText& module, const SongFacts& facts,
                   const std::vector<SongNote>& notes, const quellaro::TicksPerQuarter& ticks,
                   const TrackerOptions& options, const Taken& taken, TrackerReport& report) {
    Check check(report);
    const std::string tracks = tracks_text(options, taken.tracks);
    if (report.tracks != tracks) check.fail("Track Use=" + report.tracks + ", not " + tracks);
    // The stated grid is compared with the song's only here; the note checks have already used the
    // stated one to place the notes.
    const std::uint64_t rows_per_beat = options.rows_per_beat.value_or(expected_rows_per_beat(notes, ticks));
    if (report.rows_per_beat != rows_per_beat) {
        check.fail("Rows Per Beat=" + std::to_string(report.rows_per_beat) + ", not " + std::to_string(rows_per_beat));
    }
    // Speeds that alternate show as "slowest-fastest", the module's first among them.
    const auto speed_line = values.find("Speed");
    const std::optional<std::uint64_t> slowest = leading_number(values, "Speed");
    std::optional<std::uint64_t> fastest = slowest;
    if (speed_line != values.end() && slowest) {
        // For "5-6" the slowest is 5, the text after it is "-6", and the rest parses as 6, so a
        // header speed of 5 or 6 passes. A plain "6" leaves both ends at 6 and only 6 passes.
        const std::string after = speed_line->second.substr(std::to_string(*slowest).size());
        if (!after.empty() && after[0] == '-') fastest = leading_number({{"Speed", after.substr(1)}}, "Speed");
    }
    const auto start = static_cast<std::uint64_t>(module.speed);
    if (!slowest || !fastest || start < *slowest || start > *fastest) check.fail("the console's speed is not the module's");
    // Set from the weakest source to the strongest: the input name without its extension, then a
    // track name that is not empty, then the title of the options, each replacing the one before.
    std::string title = std::string(kInputName.substr(0, kInputName.rfind('.')));
    if (facts.first_name && !facts.first_name->empty()) title = printable_name(*facts.first_name);
    if (options.title) title = *options.title;
    if (module.title != title) check.fail("Title=" + module.title + ", not " + title);
    check_pattern_lengths(module, options, check);
}

// The rows a module of the whole song holds: at least up to the release of
// every written note that was not cut nor passed on (and of notes that start past the
// module's last row), at most up to the latest release a voice carrying
// notes of one key may show.
struct SongRows {
    std::uint64_t least = 0;
    std::uint64_t most = 0;
};

SongRows song_rows(const std::vector<SongNote>& notes, const std::map<std::uint64_t, DrumHit>& drums, std::uint64_t module_rows) {
    SongRows rows;
    // Rows count from 0, so a last hit on row 31 needs 32 rows. The map is ordered by row, which
    // makes its last entry the latest hit.
    if (!drums.empty()) rows.least = rows.most = drums.rbegin()->first + 1;  // the song lasts to its last hit
    for (const SongNote& note : notes) {
        // A cut or passed-on note may end early in the module and so cannot demand its own release
        // row. A note that starts past the last row always demands it, which is how a module that
        // stops too soon is found.
        if ((note.written && !note.cut && !note.passed_on) || note.onset_row >= module_rows) rows.least = std::max(rows.least, note.release_row + 1);
        // A note released on row 16 whose voice may carry its key to row 20 gives at least 17 rows
        // and at most 21.
        if (note.heard || note.left_out || note.onset_row >= module_rows) rows.most = std::max(rows.most, note.carried_until + 1);
    }
    // Keeps the range in order when the notes that raise `least` did not raise `most` as far.
    rows.most = std::max(rows.most, rows.least);
    return rows;
}

bool has_release(const ModuleRow& row) {
    return std::any_of(row.begin(), row.end(), [](const ModuleCell& cell) { return cell.note == ModuleCell::kRelease; });
}

// Notes missing from their onset rows are those never written and some of
// those doubled: a note carried by a voice written on its row has no cell.
void check_note_counts(const std::map<std::string, std::string>& values, const NoteCheck& notes_check,
                       const std::vector<SongNote>& notes, TrackerReport& report) {
    Check check(report);
    // The left side is an optional, so a console without this line fails here as well.
    if (leading_number(values, "Notes Written") != report.notes_written) check.fail("Notes Written is not the note cells' count");
    const std::uint64_t never_written = leading_number(values, "Notes Never Written").value_or(kNever);
    const std::uint64_t doubled = leading_number(values, "Notes Doubled").value_or(kNever);
    report.notes_doubled = doubled;
    const auto unisons = static_cast<std::uint64_t>(std::count_if(notes.begin(), notes.end(), [](const SongNote& note) { return note.unison; }));
    // A key struck again by its own track and channel at a tick where another track or
    // channel strikes it too: the conversion may count the strike, or the note that joins
    // the voice at that tick, doubled or never written where this model counts the other. Those notes are still checked on their rows; only the two counts have that
    // much slack.
    std::map<std::pair<int, std::uint64_t>, std::vector<std::size_t>> starts;  // by key and tick
    for (std::size_t i = 0; i < notes.size(); ++i) starts[{notes[i].pitch, notes[i].start}].push_back(i);
    std::uint64_t slack = 0;
    for (const SongNote& note : notes) {
        // Only a restruck note can give slack, as its end is the tick where its own track and
        // channel strike the key again. If key 60 is restruck at 480 and another track strikes 60
        // at 480 too, the slack grows by 1.
        if (!note.restruck) continue;
        const auto at = starts.find({note.pitch, note.end});
        if (at == starts.end()) continue;
        const bool joined = std::any_of(at->second.begin(), at->second.end(), [&](std::size_t j) {
            return notes[j].track != note.track || notes[j].channel != note.channel;
        });
        slack += joined ? 1 : 0;
    }
    if (doubled > unisons + slack) {
        check.fail("Notes Doubled=" + std::to_string(doubled) + " where " + std::to_string(unisons) +
                   " notes strike a key sounding for another track or channel");
        // The next test uses `doubled` as an allowance, so it would mean nothing once that number
        // is known to be too high.
        return;
    }
    // Notes a chord's ornament leaves out are counted nowhere, nor is a note replaced in its
    // part or carried by name that may have sounded in the chord instead.
    if (never_written > notes_check.missing() + notes_check.shared_in_chord() + notes_check.unsure() + slack ||
        notes_check.missing() > never_written + doubled + notes_check.unplayed() + notes_check.maybe_in_chord() + slack) {
        // With 5 notes missing, 1 unplayed, 3 never written, 1 doubled and nothing else, both
        // bounds hold: 3 is no more than 5, and 5 no more than 3 + 1 + 1. A sixth missing note
        // would be unexplained and fail.
        check.fail("Notes Never Written=" + std::to_string(never_written) + " and Notes Doubled=" + std::to_string(doubled) +
                   " for " + std::to_string(notes_check.missing()) + " notes missing from their onset rows, " +
                   std::to_string(notes_check.unplayed()) + " of them left out of a chord");
    }
}

void check_module_rows(const Conversion& conversion, const std::map<std::string, std::string>& values,
                       const ModuleText& module, const NoteCheck& notes_check, const std::vector<SongNote>& notes,
                       const RowFacts& facts, TrackerReport& report) {
    Check check(report);
    const std::uint64_t rows = leading_number(values, "Rows").value_or(kNever);
    // A song without rows still gives a module of one empty row, so Rows=0 is right for that
    // module alone.
    const bool empty_module = rows == 0 && module.rows.size() == 1 && is_empty_row(module.rows[0]);
    if (rows != module.rows.size() && !empty_module) {
        check.fail("Rows=" + std::to_string(rows) + " for " + std::to_string(module.rows.size()) + " rows in play order");
    }
    report.rows = rows;
    check_note_counts(values, notes_check, notes, report);
    const SongRows expected = song_rows(notes, facts.drums, module.rows.size());
    // Later checks read whole_song to decide whether totals over the whole song can be held
    // against this module.
    report.whole_song = rows >= expected.least && rows <= expected.most;
    const bool full = module.order.size() == kMaxOrder ||
                      std::count_if(module.patterns.begin(), module.patterns.end(),
                                    [](const std::vector<ModuleRow>& p) { return !p.empty(); }) ==
                          static_cast<std::ptrdiff_t>(kMaxPatterns);
    const bool cut_said = conversion.errors.find("quellaro: ") != std::string::npos;
    // A module outside the range passes only if it is too short, has reached one of the format
    // limits, and the converter said so among its errors. One that is too long fails in any case.
    if (!report.whole_song && !(rows < expected.least && full && cut_said)) {
        check.fail("the module ends after " + std::to_string(rows) + " rows, the song after " + std::to_string(expected.least) +
                   (expected.most > expected.least ? " to " + std::to_string(expected.most) : ""));
    }
    // A whole module should stop where something ends, so its last row needs a release or a drum
    // hit. One that has reached a format limit is not held to this.
    if (report.whole_song && !full && rows > 0 && rows == module.rows.size() && !has_release(module.rows.back()) &&
        !facts.drum_on(rows - 1)) {
        check.fail("the module's last row " + std::to_string(rows - 1) + " ends no note");
    }
    const std::uint64_t cut = leading_number(values, "Notes Cut").value_or(kNever);
    // The voices do not settle every case, so the console may state any number from the sure cuts
    // up to the sure and possible ones together.
    if (report.whole_song && (cut < notes_check.surely_cut() || cut > notes_check.surely_cut() + notes_check.maybe_cut())) {
        check.fail("Notes Cut=" + std::to_string(cut) + " where the voices show " + std::to_string(notes_check.surely_cut()) +
                   " to " + std::to_string(notes_check.surely_cut() + notes_check.maybe_cut()));
    }
}

// What the check counted itself for the console's lines of the arrangement.
struct Counted {
    std::uint64_t volume_changes = 0;
    std::uint64_t slides = 0;
    // Taken from the song model, over the whole song; the two counts above come from the module's
    // cells.
    std::uint64_t pedal_held = 0;
};

// The number after ", " in a console value such as "12 as arpeggios, 3 ornaments".
std::optional<std::uint64_t> second_number(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    const std::size_t comma = found->second.find(", ");
    if (comma == std::string::npos) return std::nullopt;
    // The tail is wrapped in a map of one entry so that leading_number parses it by the same rules
    // as a full console line.
    return leading_number({{key, found->second.substr(comma + 2)}}, key);
}

// A console line is there exactly when its feature is on, and says what it should.
void check_count(const std::map<std::string, std::string>& values, const std::string& key, bool on,
                 std::optional<std::uint64_t> expected, Check& check) {
    const std::optional<std::uint64_t> said = leading_number(values, key);
    if (said.has_value() != on) check.fail(key + (on ? " missing from" : " on") + " the console");
    // Without an expected number only the presence of the line is judged.
    if (said && expected && *said != *expected) {
        check.fail(key + "=" + std::to_string(*said) + " where the module shows " + std::to_string(*expected));
    }
}

void check_arrangement_counts(const std::map<std::string, std::string>& values, const ModuleText& module,
                              const TrackerOptions& options, const Counted& counted, TrackerReport& report) {
    Check check(report);
    const bool chords = plays_chords(options);
    std::uint64_t ornamented = 0;
    std::uint64_t chord_cells = 0;
    for (const ModuleRow& row : module.rows) {
        ornamented += row[1].ornament != 0 ? 1 : 0;
        chord_cells += row[1].note >= 0 && !is_drum_alone(row[1].sample) ? 1 : 0;
    }
    // Chords as struck: the line names the rule before its counts.
    std::map<std::string, std::string> chord_line;
    if (const auto line = values.find("Chords"); line != values.end()) chord_line.insert(*line);
    const auto line = chord_line.find("Chords");
    constexpr std::string_view kAutoRule = "auto: ";
    if (line != chord_line.end() && options.chords == quellaro::ChordRule::as_struck) {
        if (line->second.rfind(kAutoRule, 0) == 0) {
            line->second.erase(0, kAutoRule.size());
        } else {
            check.fail("Chords=" + line->second + " does not name the rule auto");
        }
    }
    check_count(chord_line, "Chords", chords, std::nullopt, check);
    report.chords = leading_number(chord_line, "Chords").value_or(0);
    report.ornaments = second_number(chord_line, "Chords").value_or(0);
    if (chords && (report.chords < ornamented || report.chords > chord_cells)) {
        check.fail("Chords=" + std::to_string(report.chords) + " where voice 2 writes " + std::to_string(ornamented) +
                   " cells with an ornament and " + std::to_string(chord_cells) + " in all");
    }
    check_ornaments(module, options, report.ornaments, check);
    const bool drums = options.drums.on && !quellaro::takes_channel(options.channels, kDrumChannel);
    check_count(values, "Drum Hits", drums, report.drums_written, check);
    const std::optional<std::uint64_t> dropped = second_number(values, "Drum Hits");
    if (report.whole_song && dropped && report.drums_written + *dropped != report.drum_hits) {
        check.fail("Drum Hits of " + std::to_string(report.drums_written) + " written and " + std::to_string(*dropped) +
                   " dropped for " + std::to_string(report.drum_hits) + " in the song");
    }
    check_count(values, "Volume Changes", options.volumes, counted.volume_changes, check);
    check_count(values, "Bends", options.bends, counted.slides, check);
    check_count(values, "Pedal Held", options.pedal, report.whole_song ? std::optional<std::uint64_t>(counted.pedal_held) : std::nullopt,
                check);
}

// Notes that share their row and their cell's name with a note of another
// family: which cell is whose, the names cannot tell.
std::vector<bool> names_of_two_families(const std::vector<SongNote>& notes) {
    std::vector<bool> shared(notes.size(), false);
    std::map<std::pair<std::uint64_t, int>, std::pair<int, std::vector<std::size_t>>> by_name;  // first family, notes
    for (std::size_t n = 0; n < notes.size(); ++n) {
        auto& [family, of_name] = by_name.try_emplace({notes[n].onset_row, shown_pitch(notes[n].pitch)}, notes[n].family,
                                                      std::vector<std::size_t>{}).first->second;
        of_name.push_back(n);
        if (family == notes[n].family) continue;
        family = -1;
    }
    for (const auto& entry : by_name) {
        if (entry.second.first >= 0) continue;
        for (std::size_t n : entry.second.second) shared[n] = true;
    }
    return shared;
}

// With instruments, each note written on its own in the melody or bass voice
// shows its family's sample: one sample a family, and while the numbers last
// none shared by two. A note the module does not show (replaced on its row)
// has no sample to judge, nor has one whose name another family's note shares
// on its row.
void check_instrument_samples(const std::vector<SongNote>& notes, const ModuleText& module, const TrackerOptions& options,
                              Check& check) {
    if (!options.instruments) return;
    std::map<int, int> sample_of_family;
    std::map<int, int> family_of_sample;
    const bool numbers_left = ((module.samples >> 31) & 1u) == 0;
    const std::vector<bool> ambiguous = names_of_two_families(notes);
    for (std::size_t n = 0; n < notes.size(); ++n) {
        const SongNote& note = notes[n];
        if (ambiguous[n] || !note.written || note.unison || note.shared || note.voice >= kVoices || note.onset_row >= module.rows.size()) continue;
        if (note.voice == 1 && plays_chords(options)) continue;
        const ModuleCell& cell = module.rows[note.onset_row][note.voice];
        if (cell.note != shown_pitch(note.pitch) || is_drum_alone(cell.sample) || is_drum_over(cell.sample)) continue;
        const int sample = sample_of_family.try_emplace(note.family, cell.sample).first->second;
        const int family = family_of_sample.try_emplace(cell.sample, note.family).first->second;
        const std::string where = "row " + std::to_string(note.onset_row) + " voice " + std::to_string(note.voice + 1) + ": ";
        if (sample != cell.sample) {
            check.fail(where + "family " + std::to_string(note.family) + " in sample " + std::to_string(cell.sample) +
                       ", not its sample " + std::to_string(sample));
        } else if (family != note.family && numbers_left) {
            check.fail(where + "sample " + std::to_string(cell.sample) + " plays families " + std::to_string(family) +
                       " and " + std::to_string(note.family));
        }
    }
}

void check_written(const Conversion& conversion, const MidiFile& file, const TrackerOptions& options, const Taken& taken,
                   TrackerReport& report) {
    Check check(report);
    // Problems of the format are reported first and do not stop the check as long as the module
    // can still be read.
    for (const std::string& problem : check_module(*conversion.module)) check.fail("module: " + problem);
    const std::optional<ModuleText> module = read_module(*conversion.module);
    if (!module) {
        check.fail("the module cannot be read back");
        return;
    }
    const auto values = console_values(conversion.console);
    const auto track_use = values.find("Track Use");
    report.tracks = track_use == values.end() ? std::string() : track_use->second;
    const auto instruments = values.find("Instruments");
    report.instruments = instruments == values.end() ? std::string() : instruments->second;
    report.rows_per_beat = leading_number(values, "Rows Per Beat").value_or(0);
    report.speed = module->speed;
    const auto speed_line = values.find("Speed");
    if (speed_line != values.end()) report.speed_line = speed_line->second;
    // Without the rows per beat there is no grid to place the notes on, so nothing below could
    // run.
    if (track_use == values.end() || report.rows_per_beat == 0) {
        check.fail("no Track Use or Rows Per Beat on the console");
        return;
    }
    // Uses the grid the console states and not the expected one, so the notes are compared on the
    // rows the module claims to use; check_choices judges the choice itself.
    const Grid grid{report.rows_per_beat, quellaro::ticks_per_quarter(file.division)};
    const SongFacts facts = song_facts(file, taken.tracks.size() == 1 ? taken.tracks[0] : 0);
    SongModel song = song_model(file, taken.tracks, options);
    std::vector<SongNote>& notes = song.notes;
    // Rows come first, because a unison can also be a key struck on the same row.
    place_on_rows(notes, grid);
    find_unisons(notes);
    find_parts(notes);
    report.notes_taken = notes.size();
    const std::vector<DrumHit> hits = drum_hits(file, taken.tracks, options, grid);
    const std::map<std::uint64_t, DrumHit> kept = kept_hits(hits);
    const RowFacts row_facts{grid, song.levels, kept};
    const ModuleVoices voices(*module);
    NoteCheck notes_check(*module, voices, row_facts, notes, options, report);
    // Runs before the checks that read heard, voice and cut from the notes. The calls above get no
    // module and cannot know these.
    notes_check.run();
    CellCheck cells(*module, voices, row_facts, options, report);
    cells.run();
    check_instrument_samples(notes, *module, options, check);
    count_melody_and_bass(notes, voices, module->rows.size(), report);
    // Hits past the module's last row are left out, so the number can be compared with written and
    // dropped hits.
    report.drum_hits = static_cast<std::uint64_t>(
        std::count_if(hits.begin(), hits.end(), [&](const DrumHit& hit) { return hit.row < module->rows.size(); }));
    report.tempo = quellaro::kDefaultTempo;
    // The last of several changes at tick 0 wins. It must be settled before the header speed is
    // worked out from it below.
    for (const TempoChange& change : facts.tempo) {
        if (change.tick == 0 && !grid.ticks.smpte) report.tempo = change.tempo;
    }
    if (whole_speeds(options)) {
        const int header_speed = options.speed ? *options.speed : speed_for(report.tempo, grid.rows_per_beat);
        if (module->speed != header_speed) {
            check.fail("Speed=" + std::to_string(module->speed) + " where the song starts at " + std::to_string(header_speed));
        }
    }  // else check_speed judges the first row as any other
    // A module of no song rows holds one empty row that plays nothing, at any speed.
    if (leading_number(values, "Rows") != 0u) check_speed(*module, facts, grid, options, report);
    check_choices(values, *module, facts, notes, grid.ticks, options, taken, report);
    // Must come before check_arrangement_counts, which reads the whole_song it sets.
    check_module_rows(conversion, values, *module, notes_check, notes, row_facts, report);
    check_arrangement_counts(values, *module, options, Counted{cells.volume_changes(), cells.slides(), song.pedal_held}, report);
}

}  // namespace

// Gives back a report in every case; a conversion that rightly wrote no module returns early with
// the counters of the notes still at their defaults.
TrackerReport check_tracker_conversion(std::string_view midi_bytes, const TrackerOptions& options) {
    TrackerReport report;
    Check check(report);
    const Conversion conversion = convert(midi_bytes, options);
    MidiFile file;
    const bool loads = quellaro::load_midi_file(midi_bytes, file) == quellaro::LoadStatus::ok;
    // A file gives a module only if it loads, has a track and has a time division with a positive
    // number of ticks; otherwise no tracks are chosen and none can be refused.
    const bool usable = loads && !file.tracks.empty() && quellaro::ticks_per_quarter(file.division).numerator > 0;
    const Taken taken = usable ? taken_tracks(file, taken_note_counts(file, options.channels), options) : Taken{};
    const bool refused = usable && taken.refused;
    report.converted = conversion.module.has_value();
    // A usage error is right exactly when the file is usable but the tracks asked for are refused.
    // An unusable file must fail without one.
    if (conversion.usage_error != refused) check.fail("a usage error, or none, against the tracks asked for");
    if (report.converted != (usable && !refused)) {
        check.fail(report.converted ? "a module from a file that gives none" : "no module from a file that gives one");
    }
    if (!report.converted) {
        // A run without a module must explain itself, either at the end of the console text or on
        // the error stream.
        if (!ends_with_failure_message(conversion.console) && conversion.errors.empty()) {
            check.fail("no module and no message saying why");
        }
        return report;
    }
    check_written(conversion, file, options, taken, report);
    return report;
}

}  // namespace checks
