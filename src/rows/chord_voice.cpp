#include "rows/chord_voice.hpp"

namespace quellaro {

void ChordVoice::unstrike(std::uint8_t key) {
    struck_.reset(key);
    // The volume of the row's cell: its loudest key struck, of those still struck.
    loudest_ = 0;
    struck_.for_each([this](std::uint8_t k) { loudest_ = std::max(loudest_, struck_volume_[k]); });
}

void ChordVoice::clear_struck() {
    struck_.clear();
    loudest_ = 0;
}

// The chord's instrument: the family most of its keys have, the lowest key's on a
// tie, in its form without vibrato. Called before the row's strikes are cleared.
std::uint8_t ChordVoice::chord_instrument(std::uint8_t lowest, const KeySet& keys) const {
    if (!instruments_) return kNoInstrument;
    // Counted in one walk up the keys, with the families in the order their
    // first keys come: of those most keys have, the first is the lowest key's
    // or else the one whose first key is lowest.
    // Each family's count is a byte of two words (a count is at most the 128
    // keys), so that the walk adds in registers, not through memory.
    static_assert(kFamilies == 16, "two words of eight counts");
    std::uint64_t first_eight = 0;
    std::uint64_t last_eight = 0;
    const auto count_of = [&](Family family) {
        const unsigned f = static_cast<unsigned>(family);
        return ((f < 8 ? first_eight : last_eight) >> (8 * (f % 8))) & 0xFF;
    };
    std::array<Family, kFamilies> order{};
    std::size_t families = 0;
    keys.for_each([&](std::uint8_t k) {
        const Family family = family_[k];
        const unsigned f = static_cast<unsigned>(family);
        if (count_of(family) == 0) order[families++] = family;
        const std::uint64_t one = std::uint64_t{1} << (8 * (f % 8));
        first_eight += f < 8 ? one : 0;
        last_eight += f < 8 ? 0 : one;
    });
    Family most = family_[lowest];
    for (std::size_t i = 0; i < families; ++i) {
        if (count_of(order[i]) > count_of(most)) most = order[i];
    }
    return instrument_of(most, true);
}

std::optional<ChordVoice::Gathered> ChordVoice::close_row(bool sounding, std::uint8_t key, bool drum_over,
                                                         RowAssembly& rows, bool& release) {
    // The keys sounding and those struck on this row, as a shape above the lowest.
    const KeySet keys = keys_ | struck_;
    const std::size_t count = keys.count();
    // Some of it ended on the row it was struck: the next row plays the rest.
    changed_ = sounding && count != keys_.count();
    release = false;
    if (count == 0) {
        clear_struck();
        // Nothing left; a release only where a chord was written and sounds on.
        release = shown_;
        shown_ = false;
        alone_ = false;
        return std::nullopt;
    }
    Gathered row;
    row.sounding = sounding;
    row.key = key;
    row.drum_over = drum_over;
    row.shown = shown_;
    row.count = count;
    row.lowest = keys.lowest();
    row.volume = loudest_;
    row.shape = keys.octave_folded(row.lowest);
    choose_alone(row);
    // Counted even where no cell follows: the table is counted before any ornament is known.
    if (count > 1 && !row.alone) rows.count_shape(row.shape);
    row.any_struck = !struck_.empty();
    row.instrument = chord_instrument(row.lowest, keys);
    row.keys = keys;
    row.struck = struck_;
    clear_struck();
    // Every note of the chord ended on the row it was struck: released at once.
    shown_ = sounding;
    return row;
}

// As struck, a key struck alone over keys held from before plays alone, as the
// song plays a broken chord: a line of struck notes, not an arpeggio's buzz; it
// plays on until another is struck or it ends. Notes struck together are the chord.
void ChordVoice::choose_alone(Gathered& row) {
    const std::size_t struck = struck_.count();
    const std::uint8_t key = struck == 1 ? struck_.lowest() : 0;
    const bool still = struck == 0 && alone_ && notes_[alone_key_] > 0;
    row.alone = as_struck_ && row.count > 1 && (struck == 1 || still);
    alone_ = row.alone && row.sounding;
    alone_key_ = struck == 1 ? key : alone_key_;
}

// The note a chord no ornament plays: the lowest key struck on the row; with
// none struck, the note the voice plays while it sounds, else the lowest key
// heard before, so that no key is first heard after the row it was struck.
std::uint8_t ChordVoice::lone_note(const Gathered& row) const {
    if (!row.struck.empty()) return row.struck.lowest();
    if (row.shown && row.sounding && row.keys.test(played_)) return played_;
    const KeySet heard = row.keys & heard_;
    return heard.empty() ? row.lowest : heard.lowest();
}

void ChordVoice::mark_heard(const Gathered& row, std::uint8_t note, std::uint8_t ornament) {
    if (ornament == 0) {
        heard_.set(note);
        return;
    }
    // The keys the ornament plays: its shape over the lowest key, in every octave up.
    const ChordShape shape = table_->shapes()[ornament - 1];
    KeySet played;
    for (unsigned octave = row.lowest; octave < kPitchCount; octave += 12) played |= KeySet::of_bits(shape, octave);
    heard_ |= row.keys & played;
}

void ChordVoice::write_cell(const Gathered& row, Cell& cell, RowCounts& counts) {
    const std::uint8_t ornament = row.count > 1 && !row.alone ? table_->ornament_of(row.shape) : 0;
    heard_ &= row.keys & ~row.struck;  // a key struck anew is heard once a cell plays it
    const std::uint8_t note = ornament != 0 ? row.lowest : lone_note(row);
    // A key struck on the row that the cell plays anew: with no ornament, its
    // note itself; with one, any key struck, as the arpeggio restarts with the cell.
    const bool heard = ornament != 0 ? row.any_struck : row.struck.test(note);
    // The cell would play what the voice plays already, and no key it plays is
    // struck: striking it again would only re-attack the note.
    if (!heard && row.shown && row.sounding && played_ == note && ornament == ornament_) {
        // A drum over the voice strikes its note anew, as loud as the chord's notes struck.
        if (row.volume != 0 && (row.volume != volume_ || row.drum_over)) {
            cell.volume = row.volume;  // counted once the row's cells are all written
            volume_ = row.volume;
        }
        mark_heard(row, note, ornament);
        return;
    }
    counts.chords_written += row.count > 1 && !row.alone ? 1 : 0;
    cell = Cell{note, kNoteSample, ornament, ornament == 0 && ornament_on_, row.volume, 0};
    cell.instrument = row.instrument;
    ornament_on_ = ornament != 0;
    ornament_ = ornament;
    volume_ = row.volume;
    played_ = note;
    mark_heard(row, note, ornament);
}

}  // namespace quellaro
