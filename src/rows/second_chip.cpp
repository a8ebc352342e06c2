#include "rows/second_chip.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "rows/drums.hpp"
#include "rows/voice_table.hpp"

namespace quellaro {
namespace {

std::uint8_t struck_key(const Cell& cell) { return cell.note < kPitchCount ? cell.note : Cell::kEmpty; }

bool strikes_drum(const Cell& cell) { return cell.note < kPitchCount && is_drum_sample(cell.sample); }

// The row's speed effects replaced by `speed`, in the first effect column free
// of a slide; with none free, voice 1's slide gives way, so that both chips
// change speed on the same row.
void set_speed(CellRow& row, std::uint8_t speed) {
    for (Cell& cell : row.voices) cell.speed = 0;
    if (speed == 0) return;
    auto free = std::find_if(row.voices.begin(), row.voices.end(), [](const Cell& cell) { return cell.slide == 0; });
    if (free == row.voices.end()) {
        free = row.voices.begin();
        free->slide = 0;
        free->slide_delay = 0;
        free->slide_step = 0;
    }
    free->speed = speed;
}

}  // namespace

FirstChipRows::FirstChipRows(RowSink sink)
    : sink_(std::move(sink)), watched_([this](const CellRow& row) { return take(row); }) {}

bool FirstChipRows::take(const CellRow& row) {
    if (!sink_(row)) return false;
    std::uint8_t speed = 0;
    for (const Cell& cell : row.voices) speed = cell.speed != 0 ? cell.speed : speed;
    speeds_.push_back(speed);
    drums_.push_back(std::any_of(row.voices.begin(), row.voices.end(), strikes_drum));
    for (const Cell& cell : row.voices) strikes_.push_back(struck_key(cell));
    return true;
}

bool FirstChipRows::strikes(std::uint64_t row, std::uint8_t key) const {
    if (row >= speeds_.size()) return false;
    const auto first = strikes_.begin() + static_cast<std::ptrdiff_t>(row * kVoiceCount);
    const auto last = first + static_cast<std::ptrdiff_t>(kVoiceCount);
    return std::find(first, last, key) != last;
}

NoteSource left_out_notes(const NoteSource& all, const FirstChipRows& first, const Grid& grid) {
    // The starts left out, by note, so that their ends are left out too.
    return [&all, &first, &grid, skipped = std::map<NoteId, std::uint32_t>{}](NoteEvent& note) mutable {
        while (all(note)) {
            if (note.kind == NoteEvent::Kind::drum && first.drums(grid.row_of(note.tick))) continue;
            if (note.kind == NoteEvent::Kind::start && first.strikes(grid.row_of(note.tick), note.key)) {
                ++skipped[note_id(note)];
                continue;
            }
            if (note.kind == NoteEvent::Kind::end) {
                const auto found = skipped.find(note_id(note));
                if (found != skipped.end()) {
                    if (--found->second == 0) skipped.erase(found);
                    continue;
                }
            }
            return true;
        }
        return false;
    };
}

NotePolicy second_chip_policy(const NotePolicy& first) {
    NotePolicy policy = first;
    policy.drums.every_hit = true;
    // Held as notes: an arpeggio's cell stands only where its chord changes,
    // and its other notes have none. Each in the lowest free voice: the
    // parts are the first chip's, and a note held here is not cut for a
    // part's new note while another voice is free.
    policy.voices = VoiceRule::lowest;
    policy.chords = ChordRule::drop;
    policy.melody_track.reset();
    policy.bass_track.reset();
    return policy;
}

RowSink in_step_sink(const RowSink& sink, const FirstChipRows& first, std::uint64_t& rows) {
    return [&sink, &first, &rows](const CellRow& row) {
        if (rows >= first.rows()) return false;
        CellRow stepped = row;
        set_speed(stepped, first.speed(rows));
        if (!sink(stepped)) return false;
        ++rows;
        return true;
    };
}

void fill_to_length(const RowSink& sink, const FirstChipRows& first, const std::uint64_t& rows) {
    // The sink counts the rows it takes and gives each the first chip's speed.
    while (rows < first.rows() && sink(CellRow{})) {
    }
}

}  // namespace quellaro
