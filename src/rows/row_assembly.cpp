#include "rows/row_assembly.hpp"

#include <algorithm>

namespace quellaro {
namespace {

constexpr long kSlowestSpeed = 255;  // frames a row at most
// Frames a free row makes up of what slides held back, more or fewer than
// its planned speed: slides right after it would hold its speed, so a row
// far from the plan would swing the debt the other way, and further.
constexpr long kMostMadeUpPerRow = 1;

}  // namespace

void RowAssembly::pass_row() {
    emit(current_);
    current_ = next_;
    next_ = CellRow{};
    ++row_;
    replaced_on_row_ = 0;
}

void RowAssembly::skip_to(std::uint64_t row) {
    for (; row_ < row && sink_open_; ++row_) emit(CellRow{});
}

void RowAssembly::emit(CellRow row) {
    if (!sink_open_) return;
    row.replaced = replaced_on_row_;
    row.counts = row_counts_;
    if (holder_ != nullptr) {
        sink_open_ = (*holder_)(row, row_has_shape_ ? std::optional<ChordShape>{row_shape_} : std::nullopt);
    } else {
        put_speed(row, row_);
        sink_open_ = sink_(row);
        if (sink_open_) totals_ += row_counts_;
        if (sink_open_ && row_has_shape_) ++shapes_[row_shape_];
    }
    row_counts_ = RowCounts{};
    row_has_shape_ = false;
}

bool RowAssembly::pass_on(CellRow& row, std::uint64_t index, std::optional<ChordShape> shape) {
    if (!sink_open_) return false;
    put_speed(row, index);
    sink_open_ = sink_(row);
    if (!sink_open_) return false;
    totals_ += row.counts;
    if (shape) ++shapes_[*shape];
    return true;
}

// A speed change goes in the first voice whose effect column holds no
// slide; a row with none free keeps the speed before it, and the free rows
// after it make up the frames, a frame a row, so that the beats come back
// on time and slides that follow hold a speed no more than a frame off.
//
// Where the tempo is past what speeds play, the song's time is given up,
// and so are the frames owed: rows there play their planned speed.
void RowAssembly::put_speed(CellRow& row, std::uint64_t index) {
    while (next_speed_ < speeds_.size() && speeds_[next_speed_].row <= index) {
        planned_speed_ = speeds_[next_speed_].speed;
        gives_up_time_ = speeds_[next_speed_++].gives_up_time;
    }
    if (gives_up_time_) frames_owed_ = 0;
    const long made_up = std::clamp<long>(frames_owed_, -kMostMadeUpPerRow, kMostMadeUpPerRow);
    const long wanted = std::clamp<long>(planned_speed_ + made_up, 1, kSlowestSpeed);
    if (wanted != written_speed_) {
        const auto free = std::find_if(row.voices.begin(), row.voices.end(), [](const Cell& cell) { return cell.slide == 0; });
        if (free != row.voices.end()) {
            free->speed = static_cast<std::uint8_t>(wanted);
            written_speed_ = wanted;
        } else {
            ++speeds_held_;
        }
    }
    frames_owed_ = gives_up_time_ ? 0 : frames_owed_ + planned_speed_ - written_speed_;
}

}  // namespace quellaro
