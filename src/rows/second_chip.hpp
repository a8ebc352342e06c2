// The second chip of a six-voice (TurboSound) arrangement: the rows stage
// run again, over the notes the first chip leaves out of its outer voices,
// in step with the first chip's rows. The first chip's arrangement is not
// touched: its rows are watched as its sink takes them, for the keys its
// voices strike on each row and the speed each row sets. The second chip
// then hears every note the first does not strike on its onset row (the
// chord notes its ornaments play, the inner notes it cut or never wrote),
// held as notes (each in the lowest free voice), and the drum hits of the rows where the first chip
// plays none (those it left out over its notes), every one written; it
// takes the first chip's speeds on the same rows and its length.
#pragma once

#include <cstdint>
#include <vector>

#include "rows/tracker_rows.hpp"
#include "song/note_stream.hpp"
#include "song/song_plan.hpp"

namespace quellaro {

// What the first chip's rows hold, row by row, as its sink takes them.
class FirstChipRows {
public:
    // The first chip's sink, watched.
    explicit FirstChipRows(RowSink sink);
    FirstChipRows(const FirstChipRows&) = delete;
    FirstChipRows& operator=(const FirstChipRows&) = delete;

    const RowSink& sink() const { return watched_; }
    std::uint64_t rows() const { return speeds_.size(); }
    // The module keeps only the first `rows`: the second chip stops there too.
    void keep(std::uint64_t rows) {
        if (rows < speeds_.size()) {
            speeds_.resize(static_cast<std::size_t>(rows));
            drums_.resize(static_cast<std::size_t>(rows));
        }
    }
    // Whether a voice strikes `key` on `row`.
    bool strikes(std::uint64_t row, std::uint8_t key) const;
    // Whether a voice strikes a drum sample on `row`.
    bool drums(std::uint64_t row) const { return row < drums_.size() && drums_[static_cast<std::size_t>(row)]; }
    // The set-speed the row writes, 0 for none.
    std::uint8_t speed(std::uint64_t row) const { return row < speeds_.size() ? speeds_[row] : 0; }

private:
    bool take(const CellRow& row);

    RowSink sink_;
    RowSink watched_;
    std::vector<std::uint8_t> speeds_;
    std::vector<bool> drums_;
    std::vector<std::uint8_t> strikes_;  // a key a voice, a row after another (Cell::kEmpty for none)
};

// The notes of `all` the second chip plays: all but the notes that start
// where a voice of the first chip strikes their key and the drum hits of
// rows where it strikes a drum.
NoteSource left_out_notes(const NoteSource& all, const FirstChipRows& first, const Grid& grid);

// The policy of the second chip: the first chip's, with every note held as
// a note, no arpeggios, and every drum hit it is given written.
NotePolicy second_chip_policy(const NotePolicy& first);

// The second chip's sink: each row takes the first chip's speed on the same
// row, and no row past the first chip's last is taken. `rows` counts the
// rows handed on.
RowSink in_step_sink(const RowSink& sink, const FirstChipRows& first, std::uint64_t& rows);

// The empty rows that bring the second chip to the first chip's length,
// through the in-step sink that counts `rows`.
void fill_to_length(const RowSink& sink, const FirstChipRows& first, const std::uint64_t& rows);

}  // namespace quellaro
