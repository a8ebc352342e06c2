/*
 * Judges whether a written note's end can be seen in the module, in its own voice or in the chord.
 * fit compares the voice's next event with the note's release row, and check_end turns the result
 * into flags on the note, tallies, report counts and failures. Chord notes go through
 * settle_in_chord, which also accepts ends that change nothing heard. The rows where the chord may
 * be written again gather in chord_change_, so they must be marked before chord_changes_on is
 * asked.
 */
#include "checks/note_ends.hpp"

#include <algorithm>
#include <string>

namespace checks::music {

// Sorts the voice's first event after `row` as before, on or after the note's release row. For a
// release on row 8, a new note of another key on row 6 is a cut, a bare release on row 6 is no end
// at all, and an event on row 8 is the note's own end.
Fit fit(const NoteRows& rows, std::uint64_t row, std::size_t v, const SongNote& note) {
    const ModuleCell& cell = rows.cell(row, v);
    const std::uint64_t k = rows.next_event(row, v);
    const std::uint64_t count = rows.rows();
    Fit fit;
    fit.volume = rows.options.volumes ? cell.volume == rows.start_volume(note) || cell.volume == rows.row_end_volume(note, row)
                                      : cell.volume == 0;
    fit.voice = rows.voice_fits(v, note.track);
    if (k < note.release_row) {
        // A new note: a cut, or the key struck again by a note its voice then
        // carries too, or (without volumes) by a drum hit that may only strike it again.
        fit.end = rows.is_note_at(k, v);
        const bool restruck = (note.shared || rows.may_be_restrike(k, v)) && rows.cell(k, v).note == cell.note;
        fit.cut = fit.end && !restruck;
        fit.maybe_cut = fit.end && restruck;
    } else if (k == note.release_row || note.release_row >= count) {
        fit.end = fit.own = true;
        fit.maybe_cut = rows.is_note_at(k, v);
    } else {
        // Its voice sounds on for a note of its key from another track or channel.
        fit.end = k <= note.carried_until || note.carried_until >= count;
        fit.maybe_cut = fit.end && rows.is_note_at(k, v);
    }
    return fit;
}

// chord_change_ has one slot more than there are rows: with 64 rows, a release on row 70 marks
// slot 64.
NoteEnds::NoteEnds(const NoteRows& rows, NoteTally& tally, TrackerReport& report)
    : rows_(rows), tally_(tally), report_(report), check_(report), chord_change_(rows.rows() + 1, false) {}

void NoteEnds::check_end(std::uint64_t row, std::size_t v, SongNote& note) {
    const Fit f = fit(rows_, row, v, note);
    const std::uint64_t k = rows_.next_event(row, v);
    note.cut = f.cut;
    note.passed_on = f.end && !f.cut && k < note.release_row;
    tally_.surely_cut += f.cut ? 1 : 0;
    tally_.maybe_cut += f.maybe_cut ? 1 : 0;
    // A cut note's end is due on the row of the cut but is not counted as marked; a passed-on note
    // stays due on its release row.
    const std::uint64_t end_row = f.cut ? k : note.release_row;
    if (f.cut) may_go_on_in_chord(k, note);
    // The voice may strike the same name several times, so the note can move into the chord only
    // where another name takes over.
    if (note.passed_on) may_go_on_in_chord(rows_.first_other_cell(k, v, rows_.cell(row, v).note, note.release_row), note);
    if (end_row < rows_.rows()) {
        ++report_.ends_due;
        report_.ends_marked += f.end && !f.cut ? 1 : 0;
    }
    const bool unsure = rows_.may_be_restrike(row, v);
    tally_.unsure += unsure ? 1 : 0;
    // Such a cell may only strike an older note again, so a missing end proves nothing about this
    // note.
    if (!f.end && !unsure) {
        check_.fail(NoteRows::where(row, v) + note_text(note.pitch) + " should end on row " + std::to_string(note.release_row) +
                    (note.carried_until > note.release_row ? " (or up to " + std::to_string(note.carried_until) + ")" : "") +
                    (k == kNever ? std::string(", its voice shows nothing after it")
                                 : ", its voice shows " + note_text(rows_.cell(k, v).note) + " on row " + std::to_string(k)));
    }
}

void NoteEnds::settle_in_chord(std::uint64_t row, const SongNote& note) {
    if (note.release_row >= rows_.rows()) return;
    ++report_.ends_due;
    const bool marked = rows_.voices.kind(note.release_row, NoteRows::kChordVoice) != ModuleVoices::Kind::none ||
                        sounds_on(note) || left_out_at_its_end(note);
    report_.ends_marked += marked ? 1 : 0;
    if (!marked && !note.short_note) {
        check_.fail(NoteRows::where(row, NoteRows::kChordVoice) + note_text(note.pitch) + " of the chord should end on row " +
                    std::to_string(note.release_row) + ", where its voice shows nothing");
    }
}

// A later cell's ornament no longer plays it: its end changes nothing heard.
bool NoteEnds::left_out_at_its_end(const SongNote& note) const {
    const ModuleVoices& voices = rows_.voices;
    const std::uint64_t row = note.release_row;
    constexpr std::size_t kChordVoice = NoteRows::kChordVoice;
    return voices.sounding(row, kChordVoice) &&
           !((voices.classes(voices.note(row, kChordVoice), voices.ornament(row, kChordVoice)) >> (note.pitch % 12)) & 1u);
}

// Another note of its pitch class sounds past its end while the chord sounds:
// the ornament plays a class in one octave, or leaves it out, so its end
// changes nothing.
bool NoteEnds::sounds_on(const SongNote& note) const {
    const std::uint64_t row = note.release_row;
    bool another = false;
    for (std::size_t name = static_cast<std::size_t>(note.pitch % 12); name < rows_.names() && !another; name += 12) {
        const NoteRows::Spans& spans = rows_.spans_of(name);
        // Each span holds the latest release so far, so the last span begun by `row` answers for
        // those before it: notes on rows 0 to 16 and 4 to 6 are stored as (0, 16) and (4, 16), and
        // row 8 finds 16.
        const auto after = std::partition_point(spans.begin(), spans.end(), [row](const auto& span) { return span.first <= row; });
        // The release must be strictly later, so the note's own end on `row` does not count as
        // another note.
        another = after != spans.begin() && (after - 1)->second > row;
    }
    return another && rows_.voices.sounding(row, NoteRows::kChordVoice);
}

void NoteEnds::changes_chord(std::uint64_t row, const SongNote& note) {
    chord_change_[row] = true;
    may_change_at_end(note);
}

void NoteEnds::may_change_at_end(const SongNote& note) {
    chord_change_[std::min<std::size_t>(note.release_row, chord_change_.size() - 1)] = true;
}

void NoteEnds::may_go_on_in_chord(std::uint64_t k, const SongNote& note) {
    if (!rows_.chords || k >= rows_.rows() || note.release_row <= k) return;
    if (rows_.voices.kind(k, NoteRows::kChordVoice) == ModuleVoices::Kind::tone) may_change_at_end(note);
}

}  // namespace checks::music
