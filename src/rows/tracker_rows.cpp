#include "rows/tracker_rows.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "rows/chord_voice.hpp"
#include "rows/drum_voice.hpp"
#include "rows/expression.hpp"
#include "rows/key_set.hpp"
#include "rows/row_assembly.hpp"
#include "rows/voices.hpp"

namespace quellaro {
namespace {

// Events of one tick held at most: past this many, the held note-ons start
// before the tick's later note-offs are read.
constexpr std::size_t kMaxHeldNotes = 4096;

// The order a tick's note-ons start in: keys from the top and, of one key,
// the order of the stream; then the lowest key's first strike moves to
// second place. Each key's strikes are chained in the stream's order and
// the keys read from a set of the 128, so no two strikes are compared.
class StartOrder {
public:
    // The places in `starts` (two or more) in the order they start.
    const std::vector<std::uint32_t>& order(const std::vector<NoteEvent>& starts) {
        keys_.clear();
        next_.resize(starts.size());
        for (std::uint32_t i = 0; i < starts.size(); ++i) {
            const std::uint8_t key = starts[i].key;  // a start's key is 0-127
            next_[i] = kEnd;
            if (keys_.test(key)) {
                next_[last_[key]] = i;
            } else {
                keys_.set(key);
                first_[key] = i;
            }
            last_[key] = i;
        }
        const std::uint8_t highest = keys_.highest();
        const std::uint8_t lowest = keys_.lowest();
        std::vector<std::uint32_t>& out = order_;
        out.clear();
        out.push_back(first_[highest]);
        if (lowest != highest) out.push_back(first_[lowest]);
        for (KeySet left = keys_; !left.empty();) {
            const std::uint8_t key = left.highest();
            left.reset(key);
            // The first strikes of the highest and the lowest key are placed already.
            const bool placed = key == highest || key == lowest;
            for (std::uint32_t i = placed ? next_[first_[key]] : first_[key]; i != kEnd; i = next_[i]) {
                out.push_back(i);
            }
        }
        return out;
    }

private:
    static constexpr std::uint32_t kEnd = UINT32_MAX;

    KeySet keys_;  // struck at the tick
    std::array<std::uint32_t, kPitchCount> first_{};  // each key's first and last strike
    std::array<std::uint32_t, kPitchCount> last_{};
    std::vector<std::uint32_t> next_;  // each strike's next of its key
    std::vector<std::uint32_t> order_;
};

// What closing a row leaves for the chord voice's cell, which the chord
// table decides: the chord, a drum hit over it, its volume and bend.
struct ChordWrites {
    std::optional<ChordVoice::Gathered> chord;
    std::optional<DrumVoice::Hit> hit;
    bool hit_over_note = false;  // the voice sounds a note under the hit
    std::optional<Expression::Follow> follow;
};

// The song's first rows, held until the chord table is counted from their
// shapes, each with what the chord voice is to write in it. Past the rows
// counted, the row assembly pauses until the held rows are passed on, so
// that a long silence is not held row by row.
class HeldRows {
public:
    HeldRows(std::uint64_t counted_rows, RowAssembly& rows) : counted_rows_(counted_rows), rows_(rows) {
        if (counted_rows_ == 0) return;
        rows_.hold_rows(holder_);
        // Room for the rows counted (a bound on it, for a very long count), so that they are not copied as they come.
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(counted_rows_ + 1, kMostReserved));
        held_.reserve(room);
        writes_.reserve(room);
    }
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;

    // The table, counted once the rows are.
    const ChordTable& table() const { return table_; }
    // What the chord voice is to write in the current row.
    void add(const ChordWrites& writes) { writes_.push_back(writes); }
    // Counts the table from the rows held, in a song shorter than the rows counted.
    void count_table() {
        if (!counted_) table_ = ChordTable(shapes_);
        counted_ = true;
    }
    // Once the table is known, gives each held row its chord cells with
    // write(writes, cell, counts) and passes it on.
    template <typename Write>
    void pass_on(const Write& write) {
        if (!rows_.holding() || !counted_) return;
        rows_.stop_holding();
        std::size_t first = 0;
        for (Held& held : held_) {
            for (std::size_t w = first; w < held.writes_end; ++w) {
                write(writes_[w], held.row.voices[ChordVoice::kVoice], held.row.counts);
            }
            first = held.writes_end;
            if (!rows_.pass_on(held.row, held.index, held.shape)) break;
        }
        held_.clear();
        writes_.clear();
    }

private:
    static constexpr std::uint64_t kMostReserved = 1u << 14;

    struct Held {
        CellRow row;
        std::uint64_t index = 0;
        std::optional<ChordShape> shape;
        std::size_t writes_end = 0;  // its writes end here in writes_, where the row before's end begin them
    };

    bool hold(const CellRow& row, std::optional<ChordShape> shape) {
        held_.push_back(Held{row, rows_.row(), shape, writes_.size()});
        if (held_.size() > counted_rows_) {
            count_table();  // of the rows counted, and no more
            return false;
        }
        if (shape) ++shapes_[*shape];
        return true;
    }

    std::uint64_t counted_rows_;
    RowAssembly& rows_;
    ShapeCounts shapes_{};  // of the rows held, up to the rows counted
    ChordTable table_;
    bool counted_ = false;
    std::vector<Held> held_;
    std::vector<ChordWrites> writes_;  // of each time a row closed, the held rows' in order, then the current row's
    const RowAssembly::RowHolder holder_ = [this](const CellRow& row, std::optional<ChordShape> shape) {
        return hold(row, shape);
    };
};

// Composes the parts of the arrangement and routes each event of the
// stream to them: notes to the voices, hits to the drum voice,
// controllers and bends to the expression; it moves the row assembly on
// as the ticks pass and closes each row in the order its parts write it.
// Where the chord table is counted from the song's first rows, those rows
// are held, each with what the chord voice is to write in it, until the
// table is known: then the chord's cells are written and the rows passed on.
class TrackerRowBuilder {
public:
    TrackerRowBuilder(const Grid& grid, const NotePolicy& policy, const std::vector<SpeedChange>& speed_changes,
                      const RowSink& sink)
        : grid_(grid),
          policy_(policy),
          rows_(speed_changes, policy.starting_speed, sink),
          expression_(policy, speed_changes),
          chord_(policy),
          drums_(policy.drums, policy.volumes),
          voices_(policy, rows_, expression_, chord_),
          counts_table_(policy.table_rows != 0 && chord_.plays(ChordVoice::kVoice)),
          held_(counts_table_ ? policy.table_rows : 0, rows_) {
        if (counts_table_) chord_.use_table(held_.table());
    }
    TrackerRowBuilder(const TrackerRowBuilder&) = delete;
    TrackerRowBuilder& operator=(const TrackerRowBuilder&) = delete;

    void add(const NoteEvent& event) {
        if (event.tick > tick_) {
            start_held_notes();
            tick_ = event.tick;
        }
        switch (event.kind) {
            case NoteEvent::Kind::start:
                held_starts_.push_back(event);
                if (held_starts_.size() == kMaxHeldNotes) start_held_notes();
                break;
            case NoteEvent::Kind::end:
                if (note_off(event)) return;
                // No note of its own sounds: perhaps one that starts at this tick.
                if (!held_starts_.empty() && held_ends_.size() < kMaxHeldNotes) held_ends_.push_back(event);
                break;
            case NoteEvent::Kind::drum:
                hit_drum(event);
                break;
            case NoteEvent::Kind::track_end:
                // After this tick's starts: a note that starts as its track ends still sounds for a row.
                held_ends_.push_back(event);
                if (held_starts_.empty()) start_held_notes();
                break;
            case NoteEvent::Kind::controller:
                reach_row_of(event);
                if (expression_.set_controller(event)) lift_pedal(event.channel);
                break;
            case NoteEvent::Kind::bend:
                reach_row_of(event);
                expression_.set_bend(event);
                break;
            case NoteEvent::Kind::program:
                break;  // the stream stamps each start with its program
        }
    }

    bool open() const { return rows_.open(); }

    TrackerRows finish() {
        start_held_notes();
        pass_held();
        if (!rows_.open()) return result();
        if (voices_.any_sounding()) {
            move_to_row(row_of(tick_));
            voices_.end_all();  // a stream that ends with notes sounding ends them
        }
        close_row();
        if (rows_.any_end()) move_to_row(rows_.last_row() + 1);  // passes on the row of the last release
        if (rows_.holding()) held_.count_table();  // a song shorter than the rows counted
        pass_held();
        TrackerRows done = result();
        done.song_rows = rows_.any_end() ? rows_.last_row() + 1 : 0;
        done.complete = rows_.open();
        return done;
    }

private:
    TrackerRows result() const {
        TrackerRows rows;
        rows.notes_taken = notes_taken_;
        rows.notes_doubled = voices_.notes_doubled();
        rows.counts = rows_.totals();
        rows.chord_shapes = rows_.shapes();
        rows.pedal_held = pedal_held_;
        rows.speeds_held = rows_.speeds_held();
        rows.chord_table = counts_table_ ? held_.table() : policy_.chord_table;
        return rows;
    }

    // Starts the note-ons held for the current tick, highest first, then the
    // lowest, then the rest from the top, so a chord lands with its top in the
    // melody voice and its bottom in the bass voice; then ends with the held
    // note-offs the notes among them that start and end at this tick.
    void start_held_notes() {
        if (!rows_.open()) {
            held_starts_.clear();
            held_ends_.clear();
            return;
        }
        if (!held_starts_.empty()) {
            move_to_row(row_of(tick_));
            voices_.begin_tick(tick_);
            // The voices see the tick's keys in any order; the notes start in the order of their parts.
            for (const NoteEvent& note : held_starts_) voices_.strikes_at_tick(note);
            notes_taken_ += held_starts_.size();
            if (held_starts_.size() < 2 || policy_.voices != VoiceRule::parts) {
                for (const NoteEvent& note : held_starts_) voices_.start_note(note);
            } else {
                for (std::uint32_t i : start_order_.order(held_starts_)) voices_.start_note(held_starts_[i]);
            }
        }
        for (const NoteEvent& note : held_ends_) {
            if (note.kind == NoteEvent::Kind::track_end) {
                voices_.notes_of_track(note.track, ended_);
                for (NoteId id : ended_) end_note(id);
            } else {
                note_off(note);
            }
        }
        held_starts_.clear();
        held_ends_.clear();
    }

    // Passes on every row before `row` and makes it the current row. Rows
    // between are closed one by one while a slide moves a voice, so that it
    // ends where it should; past that they are empty.
    void move_to_row(std::uint64_t row) {
        if (rows_.row() >= row) return;  // on the row already: most events
        pass_rows_to(row);
    }

    void pass_rows_to(std::uint64_t row) {
        while (rows_.row() < row && rows_.open()) {
            close_row();
            rows_.pass_row();
            voices_.new_row();
            if (rows_.quiet() && !chord_.changed() && !any_sliding()) rows_.skip_to(row);
            pass_held();
        }
        rows_.reach(row);
    }

    // While rows are held the chord voice's bend is not followed yet: it may slide.
    bool any_sliding() const {
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            const bool unknown = v == ChordVoice::kVoice && rows_.holding() && policy_.bends;
            if (voices_.sounding(v) && (expression_.sliding(v) || unknown)) return true;
        }
        return false;
    }

    // A controller or bend changes what sounds from its row on; with nothing
    // sounding it only sets what later notes start with.
    void reach_row_of(const NoteEvent& event) {
        if (voices_.any_sounding()) move_to_row(row_of(event.tick));
    }

    // Writes what the row holds once every note of it is read: the chord
    // of voice 2 where its notes changed, then the drum hit, then the
    // levels and bends of the voices that sound. What the chord voice
    // writes waits while rows are held.
    void close_row() {
        if (!chord_.plays(ChordVoice::kVoice)) {
            close_row_without_chords();
            return;
        }
        ChordWrites writes;
        const bool drum_over = drums_.has_hit() && drums_.voice() == ChordVoice::kVoice;
        if (chord_.changed()) writes.chord = voices_.close_chord(drum_over);
        const bool over_note = voices_.sounding(ChordVoice::kVoice) || writes.chord.has_value();
        if (drum_over && drums_.leave_out_over_note(over_note, rows_.counts())) {
            if (writes.chord) writes.chord->drum_over = false;
        } else if (drum_over) {
            writes.hit = drums_.take_hit(rows_);
            writes.hit_over_note = voices_.sounding(ChordVoice::kVoice);
        } else if (drums_.has_hit()) {
            write_drum();
        }
        expression_.follow_speed(rows_.row());
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            if (!voices_.sounding(v)) continue;
            if (v == ChordVoice::kVoice) {
                writes.follow = expression_.gather_voice(v, voices_.low_key(v));
            } else {
                expression_.follow_voice(v, voices_.low_key(v), rows_.cell(v), rows_.counts());
            }
        }
        if (rows_.holding()) {
            held_.add(writes);
        } else {
            write_chord_cell(writes, rows_.cell(ChordVoice::kVoice), rows_.counts());
        }
    }

    void close_row_without_chords() {
        if (drums_.has_hit()) write_drum();
        expression_.follow_speed(rows_.row());
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            if (voices_.sounding(v)) expression_.follow_voice(v, voices_.low_key(v), rows_.cell(v), rows_.counts());
        }
    }

    // The chord voice's cell as its chord, hit, volume and bend make it.
    void write_chord_cell(const ChordWrites& writes, Cell& cell, RowCounts& counts) {
        if (writes.chord) chord_.write_cell(*writes.chord, cell, counts);
        // The chord's cell picks the note it plays, which the hit and the bend then follow.
        const std::optional<std::uint8_t> hit_key = writes.hit_over_note ? std::optional<std::uint8_t>(chord_.played()) : std::nullopt;
        if (writes.hit && DrumVoice::write_hit(*writes.hit, cell, hit_key, chord_.ornament_on())) {
            chord_.clear_ornament();
        }
        // A chord held at a new volume, where no drum struck its note.
        if (cell.note == Cell::kEmpty && cell.volume != 0) ++counts.volume_changes;
        if (writes.follow) {
            Expression::Follow follow = *writes.follow;
            follow.key = chord_.played();
            expression_.write_voice(ChordVoice::kVoice, follow, cell, counts);
        }
        if (cell.volume != 0) chord_.follow_volume(cell.volume);
    }

    void pass_held() {
        held_.pass_on([this](const ChordWrites& writes, Cell& cell, RowCounts& counts) {
            write_chord_cell(writes, cell, counts);
        });
    }

    void hit_drum(const NoteEvent& hit) {
        if (!rows_.open() || !drums_.on()) return;
        move_to_row(row_of(hit.tick));
        drums_.hit(hit, rows_.counts());
    }

    void write_drum() {
        const std::size_t v = drum_voice_of_row();
        const bool chord = chord_.plays(v);
        const std::optional<std::uint8_t> key = voices_.sounding(v) ? std::optional<std::uint8_t>{voices_.low_key(v)} : std::nullopt;
        if (drums_.leave_out_over_note(key || rows_.cell(v).note < Cell::kRelease, rows_.counts())) return;
        if (drums_.write(rows_, v, key, chord && chord_.ornament_on()) && chord) chord_.clear_ornament();
    }

    // The drum voice. Where every hit is written and it sounds: a silent
    // voice, else one holding a note struck on an earlier row, which the hit
    // cuts (the drum voice first, then from the bottom: the top voice holds
    // the line heard most); with none, the drum voice, the hit over its note.
    std::size_t drum_voice_of_row() {
        const std::size_t drum_voice = drums_.voice();
        if (!drums_.every_hit() || is_silent(drum_voice)) return drum_voice;
        for (std::size_t v = 0; v < kVoiceCount; ++v) {
            if (!chord_.plays(v) && is_silent(v)) return v;
        }
        for (std::size_t v : {drum_voice, kVoiceCount - 1, std::size_t{1}, std::size_t{0}}) {
            if (!chord_.plays(v) && voices_.sounding(v) && rows_.cell(v).note == Cell::kEmpty) {
                voices_.cut(v);
                return v;
            }
        }
        return drum_voice;
    }

    bool is_silent(std::size_t v) { return !voices_.sounding(v) && rows_.cell(v).note >= Cell::kRelease; }

    // A note-off; under the sustain pedal of its channel the note sounds on
    // until the pedal lifts. False when no such note sounds.
    bool note_off(const NoteEvent& note) {
        if (!policy_.pedal || !expression_.pedal_down(note.channel)) return end_note(note_id(note));
        const std::optional<bool> newly_held = voices_.hold(note_id(note));
        if (!newly_held) return false;
        pedal_held_ += *newly_held ? 1 : 0;
        return true;
    }

    // The pedal lifting ends the notes it held.
    void lift_pedal(std::uint8_t channel) {
        voices_.held_notes(channel, ended_);
        for (NoteId id : ended_) end_note(id);
    }

    // Ends a sounding note; its voice is released when it carries no other.
    // False when no such note sounds (a stray note-off).
    bool end_note(NoteId id) {
        const std::size_t v = voices_.silence(id);
        if (v == Voices::kNotSounding) return false;
        if (v == kNoVoice) return true;
        move_to_row(row_of(tick_));
        voices_.end_in_voice(v, id);
        return true;
    }

    // The row of a tick; the row of the tick before is kept, as most events share their tick.
    std::uint64_t row_of(std::uint64_t tick) {
        if (tick != row_tick_) {
            row_tick_ = tick;
            tick_row_ = grid_.row_of(tick);
        }
        return tick_row_;
    }

    const Grid& grid_;
    std::uint64_t row_tick_ = 0;
    std::uint64_t tick_row_ = 0;  // of row_tick_
    const NotePolicy& policy_;
    RowAssembly rows_;
    Expression expression_;
    ChordVoice chord_;
    DrumVoice drums_;
    Voices voices_;
    std::uint64_t tick_ = 0;
    // The note-ons of the current tick, and its note-offs that ended no
    // note sounding before it (and track ends): within a tick, notes end
    // before notes start, whatever order the file gives them.
    std::vector<NoteEvent> held_starts_;
    StartOrder start_order_;
    std::vector<NoteEvent> held_ends_;
    std::vector<NoteId> ended_;
    std::uint64_t notes_taken_ = 0;
    std::uint64_t pedal_held_ = 0;
    bool counts_table_;  // the chord table is counted from the first rows
    HeldRows held_;
};

}  // namespace

TrackerRows build_tracker_rows(const NoteSource& source, const Grid& grid, const NotePolicy& policy,
                               const std::vector<SpeedChange>& speed_changes, const RowSink& sink) {
    TrackerRowBuilder builder(grid, policy, speed_changes, sink);
    for (NoteEvent event; builder.open() && source(event);) builder.add(event);
    return builder.finish();
}

TrackerRows build_tracker_rows(NoteFeed& feed, const Grid& grid, const NotePolicy& policy,
                               const std::vector<SpeedChange>& speed_changes, const RowSink& sink) {
    TrackerRowBuilder builder(grid, policy, speed_changes, sink);
    for (NoteEvent event; builder.open() && feed.next(event);) builder.add(event);
    return builder.finish();
}

}  // namespace quellaro
