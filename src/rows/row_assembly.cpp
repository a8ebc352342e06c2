#include "rows/row_assembly.hpp"

namespace quellaro {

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
    while (next_speed_ < speeds_.size() && speeds_[next_speed_].row < row_) ++next_speed_;
    if (next_speed_ < speeds_.size() && speeds_[next_speed_].row == row_) row.voices[0].speed = speeds_[next_speed_].speed;
    row.replaced = replaced_on_row_;
    row.counts = row_counts_;
    sink_open_ = sink_(row);
    if (sink_open_) {
        totals_ += row_counts_;
        if (row_has_shape_) ++shapes_[row_shape_];
    }
    row_counts_ = RowCounts{};
    row_has_shape_ = false;
}

}  // namespace quellaro
