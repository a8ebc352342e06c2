#include "checks/chord_notes.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <string>

namespace checks::music {

namespace {

constexpr std::size_t kChordVoice = NoteRows::kChordVoice;

}  // namespace

ChordCheck::ChordCheck(const NoteRows& rows, std::vector<SongNote>& notes, const NamedVoiceCheck& named, NoteEnds& ends,
                       UnwrittenNotes& unwritten, const Sounding& sounding, NoteTally& tally, TrackerReport& report)
    : rows_(rows), notes_(notes), named_(named), ends_(ends), unwritten_(unwritten), sounding_(sounding), tally_(tally),
      report_(report), check_(report) {}

void ChordCheck::check_row(std::uint64_t row, std::size_t first, std::size_t last) {
    const int ornament = rows_.voices.ornament(row, kChordVoice);
    // A chord with no ornament that already plays the cell it would write holds
    // it, at most with a new volume: the notes joining it are heard or left out.
    const bool held = rows_.chords && rows_.voices.kind(row, kChordVoice) == ModuleVoices::Kind::none &&
                      rows_.voices.sounding(row, kChordVoice) && ornament == 0;
    ModuleCell cell = rows_.cell(row, kChordVoice);
    if (held) cell.note = rows_.voices.note(row, kChordVoice);
    const bool tone = rows_.voices.kind(row, kChordVoice) == ModuleVoices::Kind::tone || held;
    const std::uint16_t classes = tone ? rows_.voices.classes(cell.note, ornament) : 0;
    const std::vector<int> offsets = rows_.voices.offsets(ornament);
    int loudest = 0;
    std::uint32_t maybe_volumes = 0;  // of notes the chord may hold or not: bit v for volume v
    std::bitset<quellaro::kPitchCount> names_in_chord;  // names the chord plays for a note of this row
    // A note may join the cell of another of its name on this row, which then moves into the
    // chord as loud as that cell: the volumes the row's notes of each name start with.
    std::array<std::uint32_t, quellaro::kPitchCount> name_volumes{};
    for (std::size_t m = first; m < last; ++m) {
        name_volumes[static_cast<std::size_t>(shown_pitch(notes_[m].pitch))] |= 1u << rows_.start_volume(notes_[m]);
    }
    for (std::size_t n : named_.pending()) {
        SongNote& note = notes_[n];
        // A key struck again on its row by its own track and channel gives way to the new note.
        const bool gave_way = note.restruck && note.short_note;
        if (rows_.pinned_track(note.track) || gave_way) {
            // A chord's key struck twice still made the chord as loud as the first, played
            // or, struck again in the chord, left out by its ornament.
            const bool in_chord = ((classes >> (shown_pitch(note.pitch) % 12)) & 1u) || struck_again_in_chord(n);
            if (gave_way && in_chord) maybe_volumes |= 1u << rows_.start_volume(note);
            unwritten_.give_up(n);
            continue;
        }
        // A melody or bass note replaced on its row by a later one in its part, or a note of the
        // chord, as is one that found its part's voice taken on this row.
        const bool replaced = unwritten_.followed_in_its_part(n, first, last) && !unwritten_.found_its_voice_taken(n, first, last);
        const int pitch = shown_pitch(note.pitch);
        if (replaced && tone) {
            // Its part's voice may have been taken when it started: the chord may hold it,
            // played or left out by its ornament.
            ends_.changes_chord(row, note);
            maybe_volumes |= 1u << rows_.start_volume(note);
            ++tally_.maybe_in_chord;
        }
        if (!replaced) {
            // A note that ends on its row leaves the chord on the next.
            ends_.changes_chord(row, note);
            const std::uint32_t own = 1u << rows_.start_volume(note);
            if ((name_volumes[static_cast<std::size_t>(pitch)] & ~own) != 0) {
                maybe_volumes |= name_volumes[static_cast<std::size_t>(pitch)];
            } else {
                loudest = std::max(loudest, rows_.start_volume(note));
            }
        }
        if (replaced) {
            note.heard = (classes >> (pitch % 12)) & 1u;
            unwritten_.give_up(n);
        } else if (!tone) {
            unwritten_.give_up(n);
        } else if ((classes >> (pitch % 12)) & 1u) {
            note.written = note.heard = true;
            note.voice = kChordVoice;
            // Another note of its name on this row may be the one the chord took, and this one
            // never written: one cell of another voice held both before the chord took it.
            tally_.shared_in_chord += names_in_chord[static_cast<std::size_t>(pitch)] ? 1 : 0;
            names_in_chord.set(static_cast<std::size_t>(pitch));
            tally_.exact += std::find(offsets.begin(), offsets.end(), pitch - cell.note) != offsets.end() ? 1 : 0;
            ends_.settle_in_chord(row, note);
        } else {
            ++tally_.missing;
            ++tally_.unplayed;  // the chord's ornament leaves it out
            note.left_out = true;
        }
    }
    // A note another voice carries by name may have sounded in the chord first: the
    // melody took its key from the chord voice on this row. Ending on this row, it
    // leaves the chord on the next, as any chord note does.
    for (std::size_t n : named_.carried_here()) {
        const SongNote& note = notes_[n];
        if (!tone) continue;
        // Or the chord took it, even a melody or bass note whose part's voice was busy: played
        // or left out by the ornament, it makes the chord as loud as it and writes it here.
        ++tally_.maybe_in_chord;
        maybe_volumes |= 1u << rows_.start_volume(note);
        swapped_with_its_name(n, first, last, maybe_volumes);
        ends_.changes_chord(row, note);
    }
    if (held) {
        check_held_chord(row, cell, loudest, maybe_volumes);
    } else if (tone) {
        check_chord_cell(row, cell, ornament, loudest, maybe_volumes);
    }
}

// A held chord's volume, where one is written, is its loudest new note's.
void ChordCheck::check_held_chord(std::uint64_t row, const ModuleCell& cell, int loudest, std::uint32_t maybe_volumes) {
    const bool maybe = cell.volume > loudest && ((maybe_volumes >> cell.volume) & 1u);
    const bool follows = rows_.facts.levels.changes_on(row, rows_.facts.grid);
    if (cell.volume != 0 && cell.volume != loudest && !maybe && !follows) {
        check_.fail(NoteRows::where(row, kChordVoice) + "a held chord with volume " + std::to_string(cell.volume) + ", not " +
                    std::to_string(loudest));
    }
}

// The chord may have taken a note of carried note n's name that a voice showed on
// the row, and left n to that voice (a key its own track strikes again keeps the
// chord voice while another track's strike of it takes the melody's): the chord
// may be as loud as it, and its end may change the chord too, even where this
// row's ornament leaves its name out, as a later ornament of the chord may play it.
void ChordCheck::swapped_with_its_name(std::size_t n, std::size_t first, std::size_t last, std::uint32_t& maybe_volumes) {
    for (std::size_t m = first; m < last; ++m) {
        const SongNote& other = notes_[m];
        const bool same_name = shown_pitch(other.pitch) == shown_pitch(notes_[n].pitch);
        if (m == n || !other.written || other.voice == kChordVoice || !same_name) continue;
        // Played or left out by the ornament, even a melody or bass note the chord held already.
        maybe_volumes |= 1u << rows_.start_volume(other);
        ends_.may_change_at_end(other);
    }
}

// A later note of the row's chord notes strikes the key of note n again for its track and channel.
bool ChordCheck::struck_again_in_chord(std::size_t n) const {
    const SongNote& note = notes_[n];
    const std::vector<std::size_t>& pending = named_.pending();
    return std::any_of(pending.begin(), pending.end(), [&](std::size_t m) {
        const SongNote& other = notes_[m];
        return m != n && other.start >= note.end && other.pitch == note.pitch && other.track == note.track &&
               other.channel == note.channel && !(other.restruck && other.short_note) && !rows_.pinned_track(other.track);
    });
}

// The chord's cell stands where its notes change or a drum strikes it,
// plays only notes that sound, and is as loud as its loudest new note; each
// note it may hold or not may be that one, if louder than the rest.
void ChordCheck::check_chord_cell(std::uint64_t row, const ModuleCell& cell, int ornament, int loudest,
                                  std::uint32_t maybe_volumes) {
    const bool drum = is_drum_over(cell.sample) && rows_.facts.drum_on(row) && rows_.drum_voice == kChordVoice;
    if (!ends_.chord_changes_on(row) && !drum) {
        ++report_.false_cells;
        check_.fail(NoteRows::where(row, kChordVoice) + "a chord of " + note_text(cell.note) +
                    " where none of its notes starts or ends");
    }
    std::uint16_t sounding = 0;
    for (std::size_t pitch = 0; pitch < sounding_.size(); ++pitch) sounding |= sounding_[pitch] > 0 ? 1u << (pitch % 12) : 0u;
    if (sounding_[static_cast<std::size_t>(cell.note)] == 0 || (rows_.voices.classes(cell.note, ornament) & ~sounding) != 0) {
        check_.fail(NoteRows::where(row, kChordVoice) + "a chord of " + note_text(cell.note) + " with ornament " +
                    std::to_string(ornament) + " plays a note that does not sound");
    }
    const bool follows = cell.volume != 0 && rows_.facts.levels.changes_on(row, rows_.facts.grid);
    const int expected = rows_.options.volumes ? loudest : 0;
    const bool maybe = cell.volume > loudest && ((maybe_volumes >> cell.volume) & 1u);
    if (cell.volume != expected && !(rows_.options.volumes && (follows || maybe))) {
        check_.fail(NoteRows::where(row, kChordVoice) + "a chord with volume " + std::to_string(cell.volume) + ", not " +
                    std::to_string(expected));
    }
}

}  // namespace checks::music
