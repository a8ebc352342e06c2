#include "rows/chord_voice.hpp"

namespace quellaro {

bool ChordVoice::strike(std::uint8_t key, std::uint32_t id, std::uint8_t volume, Family family) {
    const bool again = struck_[key];
    if (notes_[key]++ == 0) keys_.insert(std::lower_bound(keys_.begin(), keys_.end(), key), key);
    struck_.set(key);
    if (!listed_[key]) {
        listed_.set(key);
        struck_keys_.push_back(key);
    }
    changed_ = true;
    struck_by_[key] = id;
    family_[key] = family;
    struck_volume_[key] = again ? std::max(struck_volume_[key], volume) : volume;
    loudest_ = std::max(loudest_, struck_volume_[key]);
    return volume >= loudest_;
}

void ChordVoice::remove(std::uint8_t key) {
    if (notes_[key] == 0 || --notes_[key] > 0) return;
    keys_.erase(std::lower_bound(keys_.begin(), keys_.end(), key));
    changed_ = true;
}

void ChordVoice::unstrike(std::uint8_t key) {
    struck_.reset(key);
    // The volume of the row's cell: its loudest key struck, of those still struck.
    loudest_ = 0;
    for (std::uint8_t k : struck_keys_) loudest_ = struck_[k] ? std::max(loudest_, struck_volume_[k]) : loudest_;
}

// A key struck on the row that the cell of `lowest` and `ornament` plays
// anew: with no ornament, the lowest itself; with one, any key struck, as
// the arpeggio restarts with the cell.
bool ChordVoice::struck_heard(std::uint8_t lowest, std::uint8_t ornament) const {
    if (ornament != 0) return std::any_of(struck_keys_.begin(), struck_keys_.end(), [this](std::uint8_t k) { return struck_[k]; });
    return struck_[lowest];
}

void ChordVoice::clear_struck() {
    for (std::uint8_t k : struck_keys_) {
        struck_.reset(k);
        listed_.reset(k);
    }
    struck_keys_.clear();
    loudest_ = 0;
}

// The chord's instrument: the family most of its keys have, the lowest key's on a
// tie, in its form without vibrato. Called before the row's strikes are cleared.
std::uint8_t ChordVoice::chord_instrument(std::uint8_t lowest) const {
    if (!instruments_) return kNoInstrument;
    std::bitset<kPitchCount> keys;
    for (std::uint8_t k : keys_) keys.set(k);
    for (std::uint8_t k : struck_keys_) keys[k] = keys[k] || struck_[k];
    std::array<std::uint32_t, kFamilies> counts{};
    for (std::size_t k = lowest; k < kPitchCount; ++k) counts[static_cast<std::size_t>(family_[k])] += keys[k] ? 1 : 0;
    Family most = family_[lowest];
    for (std::size_t k = lowest; k < kPitchCount; ++k) {
        const auto family = static_cast<std::size_t>(family_[k]);
        if (keys[k] && counts[family] > counts[static_cast<std::size_t>(most)]) most = family_[k];
    }
    return instrument_of(most, true);
}

ChordVoice::Close ChordVoice::close_row(bool sounding, std::uint8_t key, bool drum_over, RowAssembly& rows) {
    // The keys sounding and those struck on this row, as a shape above the lowest.
    std::size_t count = keys_.size();
    std::size_t lowest = keys_.empty() ? kPitchCount : keys_.front();
    for (std::uint8_t k : struck_keys_) {
        if (!struck_[k]) continue;
        lowest = std::min<std::size_t>(lowest, k);
        count += notes_[k] == 0 ? 1 : 0;
    }
    const std::uint8_t volume = loudest_;
    ChordShape shape = 1;
    if (count > 0) {
        const auto low = static_cast<std::uint8_t>(lowest);
        for (std::uint8_t k : keys_) shape = with_key(shape, low, k);
        for (std::uint8_t k : struck_keys_) shape = struck_[k] ? with_key(shape, low, k) : shape;
    }
    // Some of it ended on the row it was struck: the next row plays the rest.
    changed_ = sounding && count != keys_.size();
    if (count == 0) {
        clear_struck();
        // Nothing left; a release only where a chord was written and sounds on.
        const Close ended{Close::Kind::ended, shown_, 0};
        shown_ = false;
        return ended;
    }
    std::uint8_t ornament = 0;
    if (count > 1) {
        // Counted even where no cell follows: before the table exists every ornament is 0.
        rows.count_shape(shape);
        ornament = table_.ornament_of(shape);
    }
    const bool heard = struck_heard(static_cast<std::uint8_t>(lowest), ornament);
    const std::uint8_t instrument = chord_instrument(static_cast<std::uint8_t>(lowest));
    clear_struck();
    // The cell would play what the voice plays already, and no key it plays is
    // struck: striking it again would only re-attack the note.
    if (!heard && shown_ && sounding && key == lowest && ornament == ornament_) {
        // A drum over the voice strikes its note anew, as loud as the chord's notes struck.
        if (volume != 0 && (volume != volume_ || drum_over)) {
            rows.cell(kVoice).volume = volume;  // counted once the row's cells are all written
            volume_ = volume;
        }
        return Close{};
    }
    rows.counts().chords_written += count > 1 ? 1 : 0;
    rows.cell(kVoice) = Cell{static_cast<std::uint8_t>(lowest), kNoteSample, ornament, ornament == 0 && ornament_on_, volume, 0};
    rows.cell(kVoice).instrument = instrument;
    ornament_on_ = ornament != 0;
    ornament_ = ornament;
    volume_ = volume;
    rows.next_cell(kVoice) = Cell{};
    // Every note of the chord ended on the row it was struck: released at once.
    shown_ = sounding;
    return Close{Close::Kind::written, false, static_cast<std::uint8_t>(lowest)};
}

}  // namespace quellaro
