// The row assembly: the current row and the row after it (for the releases
// of notes written on this one), the notes replaced on the row and its
// counts, passed on to the sink in order with the song's speed changes,
// each in the first effect column free of a slide.
// What a row counts is added to the totals only once the sink takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "rows/tracker_rows.hpp"

namespace quellaro {

class RowAssembly {
public:
    RowAssembly(const std::vector<SpeedChange>& speed_changes, std::uint8_t starting_speed, const RowSink& sink)
        : speeds_(speed_changes), planned_speed_(starting_speed), written_speed_(starting_speed), sink_(sink) {}

    bool open() const { return sink_open_; }
    std::uint64_t row() const { return row_; }
    Cell& cell(std::size_t v) { return current_.voices[v]; }
    Cell& next_cell(std::size_t v) { return next_.voices[v]; }
    void set_noise(std::uint8_t noise) { current_.noise = noise; }
    RowCounts& counts() { return row_counts_; }
    void add_replaced(std::uint32_t notes = 1) { replaced_on_row_ += notes; }
    void count_shape(ChordShape shape) {
        row_shape_ = shape;
        row_has_shape_ = true;
    }
    // The song sounds until `row`, a release or a drum hit there.
    void lasts_until(std::uint64_t row) {
        last_row_ = std::max(last_row_, row);
        any_end_ = true;
    }
    bool any_end() const { return any_end_; }
    std::uint64_t last_row() const { return last_row_; }
    // The current row holds no cell and no noise.
    bool quiet() const { return current_ == CellRow{}; }

    // Takes a row held with its chord's shape, if it has one; false (with
    // the row kept all the same) pauses the rows until they are passed on.
    using RowHolder = std::function<bool(const CellRow&, std::optional<ChordShape>)>;
    // Until stop_holding, rows go to `holder`, not to the sink: a held row's
    // speed is put, and its counts and shape added, once it is passed on.
    void hold_rows(const RowHolder& holder) { holder_ = &holder; }
    void stop_holding() {
        holder_ = nullptr;
        sink_open_ = true;
    }
    bool holding() const { return holder_ != nullptr; }
    // Passes on held row `index`, its cells all written; false once the sink holds no more.
    // Its speed is put in `row` itself.
    bool pass_on(CellRow& row, std::uint64_t index, std::optional<ChordShape> shape);

    // Passes on the current row; the row after it becomes current.
    void pass_row();
    // Passes on empty rows until `row` is current, or the sink is full.
    void skip_to(std::uint64_t row);
    // Makes `row` current without passing on any row (never moves back).
    void reach(std::uint64_t row) { row_ = std::max(row_, row); }

    const RowCounts& totals() const { return totals_; }
    const ShapeCounts& shapes() const { return shapes_; }
    // Rows whose speed change waited: slides held every effect column.
    std::uint64_t speeds_held() const { return speeds_held_; }

private:
    void emit(CellRow row);
    void put_speed(CellRow& row, std::uint64_t index);

    const std::vector<SpeedChange>& speeds_;
    std::size_t next_speed_ = 0;
    long planned_speed_;    // of the row being passed on
    long written_speed_;    // in force in the module
    long frames_owed_ = 0;  // planned less played, of the rows passed on
    bool gives_up_time_ = false;  // the row being passed on is past the speeds' range
    std::uint64_t speeds_held_ = 0;
    const RowSink& sink_;
    const RowHolder* holder_ = nullptr;
    bool sink_open_ = true;
    std::uint64_t row_ = 0;
    CellRow current_;
    CellRow next_;  // releases due on the row after the current one
    std::uint32_t replaced_on_row_ = 0;  // notes of the current row replaced before it is passed on
    RowCounts row_counts_;
    ChordShape row_shape_ = 0;  // of the current row's chord
    bool row_has_shape_ = false;
    std::uint64_t last_row_ = 0;
    bool any_end_ = false;
    RowCounts totals_;
    ShapeCounts shapes_{};
};

}  // namespace quellaro
