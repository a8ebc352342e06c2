/*
 * Walks the module's rows in order and pairs each row's cells and notes by shown name, then passes
 * the notes left over to the chord, or gives them up where no chord is played. The parts share one
 * note list, tally and report. The notes must be ordered by onset row, since each row takes the
 * next run of them.
 */
#include "checks/note_check.hpp"

#include <map>
#include <utility>

namespace checks::music {

NoteCheck::NoteCheck(const ModuleText& module, const ModuleVoices& voices, const RowFacts& facts, std::vector<SongNote>& notes,
                     const TrackerOptions& options, TrackerReport& report)
    : notes_(notes), report_(report), check_(report), rows_(module, voices, facts, notes, options),
      ends_(rows_, tally_, report), unwritten_(rows_, notes, tally_, report), named_(rows_, notes, ends_, tally_, report),
      chord_(rows_, notes, named_, ends_, unwritten_, sounding_, tally_, report) {}

void NoteCheck::run() {
    std::size_t first = 0;
    std::size_t released = 0;
    const std::vector<std::size_t>& by_release = rows_.by_release();
    for (std::uint64_t r = 0; r < rows_.rows(); ++r) {
        // Releases leave the count before the row's new notes enter it: a note from row 4 released
        // on row 8 counts on rows 4 to 7.
        for (; released < by_release.size() && notes_[by_release[released]].release_row <= r; ++released) {
            const SongNote& note = notes_[by_release[released]];
            if (note.onset_row < r) --sounding_[static_cast<std::size_t>(shown_pitch(note.pitch))];
        }
        std::size_t last = first;
        while (last < notes_.size() && notes_[last].onset_row == r) ++sounding_[static_cast<std::size_t>(shown_pitch(notes_[last++].pitch))];
        check_row(r, first, last);
        first = last;
    }
    report_.notes_written = tally_.cells;
    report_.notes_exact = tally_.exact;
}

void NoteCheck::check_row(std::uint64_t row, std::size_t first, std::size_t last) {
    std::map<int, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> by_name;  // voices, notes
    for (std::size_t v = 0; v < kVoices; ++v) {
        const ModuleCell& cell = rows_.cell(row, v);
        tally_.cells += cell.note >= 0 ? 1 : 0;
        if (rows_.shows_notes(row, v)) by_name[cell.note].first.push_back(v);
        if (cell.note == ModuleCell::kEmpty && cell.volume != 0) named_.check_volume_change(row, v);
        // A restrike's cell may carry a volume only where the channel levels change on its row.
        if (rows_.restrike(row, v) && cell.volume != 0 && !rows_.facts.levels.changes_on(row, rows_.facts.grid)) {
            check_.fail(NoteRows::where(row, v) + "a note struck again for a drum, with a volume");
        }
    }
    // A name with only cells or only notes still forms a group, so match sees a cell without a
    // note as well as a note without a cell.
    for (std::size_t n = first; n < last; ++n) by_name[shown_pitch(notes_[n].pitch)].second.push_back(n);
    // Both parts start the row before any matching: match adds to the pending list that start_row
    // clears.
    unwritten_.start_row(row, first, last);
    named_.start_row();
    for (auto& [name, group] : by_name) named_.match(row, name, group.first, group.second);
    if (rows_.chords) {
        chord_.check_row(row, first, last);
    } else {
        for (std::size_t n : named_.pending()) unwritten_.give_up(n);
    }
    unwritten_.check_unexplained(row, first, last);
}

}  // namespace checks::music
