#include "checks/named_voices.hpp"

#include <algorithm>
#include <string>

namespace checks::music {

NamedVoiceCheck::NamedVoiceCheck(const NoteRows& rows, std::vector<SongNote>& notes, NoteEnds& ends, NoteTally& tally,
                                 TrackerReport& report)
    : rows_(rows), notes_(notes), ends_(ends), tally_(tally), report_(report), check_(report) {}

void NamedVoiceCheck::check_volume_change(std::uint64_t row, std::size_t v) {
    if (rows_.chords && v == NoteRows::kChordVoice) return;  // the chord follows its loudest note's channel
    // A voice carrying notes of several channels follows the one it was written for.
    const std::vector<std::size_t>& carried = voice_notes_[v];
    if (carried.empty()) return;  // CellCheck says whether a note sounds at all
    const int shown = rows_.cell(row, v).volume;
    if (std::none_of(carried.begin(), carried.end(), [&](std::size_t n) { return rows_.row_end_volume(notes_[n], row) == shown; })) {
        check_.fail(NoteRows::where(row, v) + "volume " + std::to_string(shown) + " where " + note_text(notes_[carried[0]].pitch) +
                    "'s channel levels give " + std::to_string(rows_.row_end_volume(notes_[carried[0]], row)));
    }
}

void NamedVoiceCheck::match(std::uint64_t row, int name, const std::vector<std::size_t>& voices,
                            const std::vector<std::size_t>& notes) {
    if (voices.size() > notes.size()) {
        report_.false_cells += voices.size() - notes.size();
        check_.fail("row " + std::to_string(row) + ": " + std::to_string(voices.size() - notes.size()) + " cell(s) of " +
                    note_text(name) + " where no such note starts");
    }
    std::vector<std::size_t> voice_of(notes.size(), kVoices);
    std::vector<std::size_t> note_of(voices.size(), notes.size());
    for (std::size_t c = 0; c < voices.size(); ++c) {
        std::vector<bool> seen(notes.size(), false);
        augment(row, voices, notes, c, seen, voice_of, note_of);
    }
    for (std::size_t c = 0; c < voices.size(); ++c) {
        for (std::size_t n = notes.size(); n-- > 0 && note_of[c] == notes.size();) {
            if (voice_of[n] == kVoices) {
                voice_of[n] = c;
                note_of[c] = n;
            }
        }
        if (note_of[c] < notes.size()) settle(row, voices[c], notes_[notes[note_of[c]]]);
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // A note not written stands in a voice that sounds its key on this row for another.
        notes_[notes[i]].heard = !voices.empty();
        if (voice_of[i] != kVoices) continue;
        if (carried(row, voices, notes, note_of, notes[i])) {
            ++tally_.missing;
            ++tally_.exact;
            carried_here_.push_back(notes[i]);
        } else {
            pending_.push_back(notes[i]);
        }
    }
}

// A note without a cell may be carried by a voice that sounds its key,
// which then shows its end.
bool NamedVoiceCheck::carried(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                              const std::vector<std::size_t>& note_of, std::size_t n) {
    SongNote& note = notes_[n];
    for (std::size_t c = 0; c < voices.size(); ++c) {
        if (note_of[c] >= notes.size() || notes_[notes[note_of[c]]].pitch != note.pitch) continue;
        if (note.voice == kVoices) note.voice = voices[c];
        const Fit f = fit(rows_, row, voices[c], note);
        if (f.end && f.voice) {  // a voice pinned to another track carries none of its notes
            voice_notes_[voices[c]].push_back(n);
            if (f.cut) ends_.may_go_on_in_chord(rows_.next_event(row, voices[c]), note);
            return true;
        }
    }
    if (note.voice == kVoices && !voices.empty()) note.voice = voices[0];
    return false;
}

bool NamedVoiceCheck::augment(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                              std::size_t c, std::vector<bool>& seen, std::vector<std::size_t>& voice_of,
                              std::vector<std::size_t>& note_of) const {
    // A strike its own track and channel replace at its tick is never
    // written: the later strike takes the voice, so it comes last of all.
    // Then a note whose own end the voice shows comes before one it carries
    // on or shows cut; of two alike, the later struck the key last.
    // A note of the cell's own octave comes before one folded into it.
    const int name = rows_.cell(row, voices[c]).note;
    for (const bool replaced : {false, true}) {
        for (const Rank rank : {Rank::own_end, Rank::carried_or_restruck, Rank::cut}) {
            for (const bool folded : {false, true}) {
                if (augment_from(row, voices, notes, c, {replaced, rank, folded, name}, seen, voice_of, note_of)) return true;
            }
        }
    }
    return false;
}

bool NamedVoiceCheck::augment_from(std::uint64_t row, const std::vector<std::size_t>& voices, const std::vector<std::size_t>& notes,
                                   std::size_t c, const Tier& tier, std::vector<bool>& seen, std::vector<std::size_t>& voice_of,
                                   std::vector<std::size_t>& note_of) const {
    for (std::size_t n = notes.size(); n-- > 0;) {
        const SongNote& note = notes_[notes[n]];
        if (seen[n] || note.duplicate != tier.replaced || (note.pitch != tier.name) != tier.folded ||
            fit(rows_, row, voices[c], note).rank() != tier.rank) {
            continue;
        }
        seen[n] = true;
        if (voice_of[n] == kVoices || augment(row, voices, notes, voice_of[n], seen, voice_of, note_of)) {
            voice_of[n] = c;
            note_of[c] = n;
            return true;
        }
    }
    return false;
}

// Counts the written note and its end, and reports what its cell does not show.
void NamedVoiceCheck::settle(std::uint64_t row, std::size_t v, SongNote& note) {
    note.written = true;
    note.voice = v;
    ++tally_.exact;
    voice_notes_[v] = {static_cast<std::size_t>(&note - notes_.data())};
    ends_.check_end(row, v, note);
    const Fit f = fit(rows_, row, v, note);
    if (!f.volume) {
        check_.fail(NoteRows::where(row, v) + note_text(note.pitch) + " of velocity " + std::to_string(note.velocity) +
                    " with volume " + std::to_string(rows_.cell(row, v).volume) + ", not " +
                    std::to_string(rows_.options.volumes ? rows_.start_volume(note) : 0));
    }
    if (!f.voice) {
        check_.fail(NoteRows::where(row, v) + note_text(note.pitch) + " of track " + std::to_string(note.track) +
                    " against the voices pinned by --melody and --bass");
    }
}

}  // namespace checks::music
