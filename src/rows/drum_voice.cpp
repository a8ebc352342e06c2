#include "rows/drum_voice.hpp"

namespace quellaro {

void DrumVoice::hit(const NoteEvent& hit, RowCounts& counts) {
    const DrumKind kind = drum_kind(hit.key);
    // One hit a row: the kick first, then the snare, then the rest; the other is dropped.
    if (hit_) ++counts.drums_dropped;
    if (hit_ && hit_->kind <= kind) return;
    hit_ = Hit{kind, hit.key, volumes_ ? volume_of(hit.velocity) : std::uint8_t{0}};
}

bool DrumVoice::leave_out_over_note(bool over_note, RowCounts& counts) {
    if (!hit_ || !over_note || plays_over_notes(hit_->kind) || every_hit_) return false;
    hit_.reset();
    ++counts.drums_dropped;
    return true;
}

std::optional<DrumVoice::Hit> DrumVoice::take_hit(RowAssembly& rows) {
    if (!hit_) return std::nullopt;
    const Hit hit = *hit_;
    hit_.reset();
    ++rows.counts().drums_written;
    rows.set_noise(drum_noise(hit.kind));
    rows.lasts_until(rows.row());  // the song lasts to its last hit
    return hit;
}

// Over a note the sample plays the hit and goes on as the note's tone.
bool DrumVoice::write_hit(const Hit& hit, Cell& cell, std::optional<std::uint8_t> sounding_key, bool ornament_on) {
    if (cell.note < Cell::kRelease) {
        cell.sample = drum_sample(hit.kind, true);
        cell.instrument = kNoInstrument;  // the hit's sample goes on as the note's tone
        return false;
    }
    if (sounding_key) {
        cell.note = *sounding_key;  // a volume the row changes stays
        cell.sample = drum_sample(hit.kind, true);
        return false;
    }
    cell = Cell{drum_note(hit.kind, hit.key), drum_sample(hit.kind, false), 0, ornament_on, hit.volume, 0};
    return true;
}

bool DrumVoice::write(RowAssembly& rows, std::size_t v, std::optional<std::uint8_t> sounding_key, bool ornament_on) {
    const std::optional<Hit> hit = take_hit(rows);
    return hit && write_hit(*hit, rows.cell(v), sounding_key, ornament_on);
}

}  // namespace quellaro
