#include "checks/unwritten_notes.hpp"

#include <array>
#include <string>

namespace checks::music {

UnwrittenNotes::UnwrittenNotes(const NoteRows& rows, const std::vector<SongNote>& notes, NoteTally& tally,
                               TrackerReport& report)
    : rows_(rows), notes_(notes), tally_(tally), check_(report) {}

void UnwrittenNotes::give_up(std::size_t n) {
    ++tally_.missing;
    const SongNote& note = notes_[n];
    const bool gave_way_to_itself = note.restruck && note.release_row == note.onset_row + 1;
    if (!crowded_ && !gave_way_to_itself) unexplained_.push_back(n);
}

// More keys want voices on this row than are free: only then does a new
// note give way on its own row. Pins keep other notes out of their voice;
// the chord voice takes every note the others do not.
bool UnwrittenNotes::crowded(std::uint64_t row, std::size_t first, std::size_t last) const {
    if (rows_.options.melody_track || rows_.options.bass_track) return true;
    if (rows_.chords) return false;
    std::array<bool, quellaro::kPitchCount> keys{};
    std::size_t wanted = rows_.busy_before(row);
    for (std::size_t n = first; n < last && wanted <= kVoices; ++n) {
        wanted += keys[static_cast<std::size_t>(notes_[n].pitch)] ? 0 : 1;
        keys[static_cast<std::size_t>(notes_[n].pitch)] = true;
    }
    return wanted > kVoices;
}

bool UnwrittenNotes::followed_in_its_part(std::size_t n, std::size_t first, std::size_t last) const {
    if (rows_.options.voices != quellaro::VoiceRule::parts) return false;
    const SongNote& note = notes_[n];
    for (std::size_t m = first; m < last; ++m) {
        const SongNote& later = notes_[m];
        if (later.start <= note.start || !later.written) continue;
        if (rows_.chords && !(later.voice == 0 ? note.top : note.bottom)) continue;  // an inner note joins the chord
        if (!rows_.voice_fits(later.voice, note.track)) continue;  // a pin kept it out of that voice
        if ((later.voice == 0 && later.pitch > note.pitch) || (later.voice == kVoices - 1 && later.pitch < note.pitch)) return true;
    }
    return false;
}

bool UnwrittenNotes::found_its_voice_taken(std::size_t n, std::size_t first, std::size_t last) const {
    const SongNote& note = notes_[n];
    if (!note.top && !note.bottom) return false;
    const std::size_t part_voice = note.top ? 0 : kVoices - 1;
    const SongNote* latest = nullptr;
    for (std::size_t m = first; m < last; ++m) {
        const SongNote& earlier = notes_[m];
        // Replaced there later on the row, it still took the voice.
        const bool replaced = (note.top ? earlier.top : earlier.bottom) && followed_in_its_part(m, first, last);
        const bool shown = (earlier.written && earlier.voice == part_voice) ||
                           rows_.cell(note.onset_row, part_voice).note == shown_pitch(earlier.pitch) || replaced;
        if (shown && earlier.start < note.start && (!latest || earlier.start >= latest->start)) latest = &earlier;
    }
    // One still sounding holds the voice as the part's note, which a new one takes from it.
    return latest && latest->end <= note.start && latest->pitch != note.pitch;
}

// A note folded into the module's octaves that starts on the row of a
// written note of the same name: the cell may be either's.
bool UnwrittenNotes::folded_beside_its_name(std::size_t n, std::size_t first, std::size_t last) const {
    const SongNote& note = notes_[n];
    if (shown_pitch(note.pitch) == note.pitch) return false;
    for (std::size_t m = first; m < last; ++m) {
        if (m != n && notes_[m].written && shown_pitch(notes_[m].pitch) == shown_pitch(note.pitch)) return true;
    }
    return false;
}

void UnwrittenNotes::check_unexplained(std::uint64_t row, std::size_t first, std::size_t last) {
    for (std::size_t n : unexplained_) {
        if (followed_in_its_part(n, first, last) || folded_beside_its_name(n, first, last)) continue;
        const SongNote& note = notes_[n];
        check_.fail("row " + std::to_string(row) + ": " + note_text(note.pitch) + " of track " + std::to_string(note.track) +
                    " channel " + std::to_string(note.channel + 1) + ", with voices to spare, is not written" +
                    (note.voice == kVoices ? std::string()
                                           : " and the voice of its key ends before row " + std::to_string(note.release_row)));
    }
    unexplained_.clear();
}

}  // namespace checks::music
