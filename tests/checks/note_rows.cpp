#include "checks/note_rows.hpp"

#include <algorithm>

namespace checks::music {

namespace {

// Note m strikes the key of an earlier note of its row, from `first`, that
// it joins: neither of their tracks is pinned to a voice. With voices by
// part, a melody (or bass) note looked at for its part's voice v takes that
// voice even where its key sounds in the inner voice, and joins nothing.
bool doubles_earlier(const NoteRows& rows, const std::vector<SongNote>& notes, std::size_t m, std::size_t first,
                     std::size_t v) {
    if (rows.pinned_track(notes[m].track)) return false;
    const bool by_part = rows.options.voices == quellaro::VoiceRule::parts;
    if (by_part && ((v == 0 && notes[m].top) || (v == kVoices - 1 && notes[m].bottom))) return false;
    for (std::size_t e = first; e < m; ++e) {
        if (notes[e].pitch == notes[m].pitch && !rows.pinned_track(notes[e].track)) return true;
    }
    return false;
}

// A voice's new notes: the row of its last one, and the notes of that
// name struck on each row it wrote that name anew since it began to sound
// it. A key doubled on a later row goes on sounding the older notes too.
struct VoiceRun {
    std::uint64_t last_new = kNever;
    std::vector<std::size_t> notes;
};

bool joins_sounding(const SongNote& other, const SongNote& note) {
    return other.pitch == note.pitch && other.start < note.start && other.end >= note.start;
}

// Note joins a note of its key that the voice may still carry.
bool joins_voice_key(const std::vector<SongNote>& notes, const SongNote& note, const VoiceRun& run) {
    if (run.last_new == kNever) return false;
    if (std::any_of(run.notes.begin(), run.notes.end(), [&](std::size_t j) { return joins_sounding(notes[j], note); })) return true;
    auto other = std::partition_point(notes.begin(), notes.end(), [&](const SongNote& n) { return n.onset_row < run.last_new; });
    for (; other != notes.end() && other->onset_row == run.last_new; ++other) {
        if (joins_sounding(*other, note)) return true;
    }
    return false;
}

// Voice v writes a new note of `name` on row r, whose notes are [first, n).
void add_new_note(const NoteRows& rows, const std::vector<SongNote>& notes, std::size_t v, std::uint64_t r, int name,
                  std::size_t first, std::size_t n, VoiceRun& run) {
    const bool goes_on = run.last_new != kNever && rows.voices.sounding_before(r, v) && rows.voices.note_before(r, v) == name;
    if (!goes_on) run.notes.clear();
    run.last_new = r;
    if (first == n) return;
    const std::uint64_t now = notes[first].start;
    run.notes.erase(std::remove_if(run.notes.begin(), run.notes.end(), [&](std::size_t j) { return notes[j].end < now; }),
                    run.notes.end());
    for (std::size_t m = first; m < n; ++m) {
        if (shown_pitch(notes[m].pitch) == name) run.notes.push_back(m);
    }
}

// With chords as arpeggios only the highest note takes the melody voice
// and only the lowest the bass voice, unless its track is pinned or it
// joins (or strikes again) a note of its key that the voice's new notes
// may still carry.
// With volumes, a note striking its own again, or joining a sounding note of
// its key, may take that voice, where the cell's volume shows the strike.
bool may_take_part(const NoteRows& rows, const std::vector<SongNote>& notes, std::size_t v, const SongNote& note,
                   const VoiceRun& run) {
    if (!rows.chords || rows.pinned_track(note.track) || joins_voice_key(notes, note, run)) return true;
    if (rows.options.volumes && (note.restrikes || note.unison)) return true;
    return v == 0 ? note.top : v == kVoices - 1 ? note.bottom : true;
}

// A later note of note m's row takes its part from it: it may then move to any free voice.
bool may_move_aside(const std::vector<SongNote>& notes, std::size_t m, std::size_t first, std::size_t last) {
    const SongNote& note = notes[m];
    for (std::size_t k = first; k < last; ++k) {
        const SongNote& later = notes[k];
        if (later.start > note.start && ((note.top && later.pitch > note.pitch) || (note.bottom && later.pitch < note.pitch))) return true;
    }
    return false;
}

// A note struck again with a drum-over sample, in a voice that sounds it,
// for the row's drum hit; a note of its key starting there is a new note.
std::vector<std::array<bool, kVoices>> find_restrikes(const NoteRows& rows, const std::vector<SongNote>& notes) {
    const ModuleText& module = rows.module;
    const ModuleVoices& voices = rows.voices;
    constexpr std::size_t kChordVoice = NoteRows::kChordVoice;
    std::vector<std::array<bool, kVoices>> restrike(module.rows.size());
    std::array<VoiceRun, kVoices> runs;
    std::size_t n = 0;
    for (std::uint64_t r = 0; r < module.rows.size(); ++r) {
        const std::size_t first = n;
        while (n < notes.size() && notes[n].onset_row == r) ++n;
        for (std::size_t v = 0; v < kVoices; ++v) {
            const ModuleCell& cell = module.rows[r][v];
            // A note of its key that may take this voice (pins allowing) starting there is a new
            // note, unless other voices show every note of its key starting there.
            std::ptrdiff_t of_key = 0;
            std::ptrdiff_t fitting = 0;
            // A note that doubles a key two voices sound joins the first of them: the
            // chord voice before the bass voice, where its new cell shows the name.
            const bool chord_first = rows.chords && v > kChordVoice && cell.note >= 0 &&
                                     voices.kind(r, kChordVoice) == ModuleVoices::Kind::tone &&
                                     module.rows[r][kChordVoice].note == cell.note && voices.sounding_before(r, kChordVoice) &&
                                     voices.sounding_before(r, v) && voices.note_before(r, v) == cell.note;
            for (std::size_t m = first; m < n; ++m) {
                if (shown_pitch(notes[m].pitch) != cell.note) continue;
                if (chord_first && !notes[m].bottom && !rows.pinned_track(notes[m].track)) continue;
                // A second note of one key on the row joins the first one's voice: one cell shows both.
                of_key += doubles_earlier(rows, notes, m, first, v) ? 0 : 1;
                const bool may_take = may_take_part(rows, notes, v, notes[m], runs[v]) || may_move_aside(notes, m, first, n);
                // With volumes a new note's cell is as loud as it: a drum cell of another
                // volume strikes the voice's note again, at its channel's new level.
                const bool as_loud = !rows.options.volumes || cell.volume == 0 || rows.start_volume(notes[m]) == cell.volume ||
                                     rows.row_end_volume(notes[m], r) == cell.volume;
                fitting += rows.voice_fits(v, notes[m].track) && may_take && as_loud ? 1 : 0;
            }
            // The chord's cell shows its lowest note, new or not.
            std::ptrdiff_t shown_elsewhere = 0;
            for (std::size_t w = 0; w < kVoices; ++w) {
                const bool other = w != v && !(rows.chords && w == kChordVoice);
                shown_elsewhere += other && module.rows[r][w].note == cell.note ? 1 : 0;
            }
            // With volumes, a new note's cell has one; a restrike has none, unless the
            // channel's levels change on the row.
            const bool silent_restrike = rows.options.volumes && cell.volume == 0;
            const bool loud = rows.options.volumes && cell.volume != 0 && !rows.facts.levels.changes_on(r, rows.facts.grid);
            const bool starting = fitting > 0 && (of_key > shown_elsewhere || loud) && !silent_restrike;
            restrike[r][v] = !(rows.chords && v == kChordVoice) && voices.kind(r, v) == ModuleVoices::Kind::tone &&
                             rows.drum_over_its_note(r, v) && !starting;
            if (cell.note >= 0 && !restrike[r][v]) add_new_note(rows, notes, v, r, cell.note, first, n, runs[v]);
        }
    }
    return restrike;
}

}  // namespace

NoteRows::NoteRows(const ModuleText& module, const ModuleVoices& voices, const RowFacts& facts,
                   const std::vector<SongNote>& notes, const TrackerOptions& options)
    : module(module), voices(voices), facts(facts), options(options), chords(plays_chords(options)),
      drum_voice(std::min<std::size_t>(options.drums.voice, kVoices - 1)) {
    const std::size_t rows = module.rows.size();
    restrike_ = find_restrikes(*this, notes);  // asks nothing of the tables below
    next_event_.resize(rows);
    std::array<std::uint64_t, kVoices> next{kNever, kNever, kNever};
    for (std::size_t r = rows; r-- > 0;) {
        next_event_[r] = next;
        for (std::size_t v = 0; v < kVoices; ++v) {
            if (module.rows[r][v].note != ModuleCell::kEmpty && !restrike_[r][v]) next[v] = r;
        }
    }
    busy_before_.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t v = 0; v < kVoices; ++v) busy_before_[r] += voices.sounding_before(r, v) ? 1 : 0;
    }
    for (const SongNote& note : notes) {
        auto& spans = spans_by_name_[static_cast<std::size_t>(shown_pitch(note.pitch))];
        spans.push_back({note.onset_row, std::max(note.release_row, spans.empty() ? 0 : spans.back().second)});
    }
    for (std::size_t i = 0; i < notes.size(); ++i) by_release_.push_back(i);
    std::stable_sort(by_release_.begin(), by_release_.end(),
                     [&](std::size_t a, std::size_t b) { return notes[a].release_row < notes[b].release_row; });
}

std::uint64_t NoteRows::first_other_cell(std::uint64_t k, std::size_t v, int name, std::uint64_t end) const {
    for (; k < end && k < module.rows.size(); k = next_event(k, v)) {
        if (module.rows[k][v].note != name) return is_note_at(k, v) ? k : kNever;
    }
    return kNever;
}

}  // namespace checks::music
