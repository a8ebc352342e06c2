// Row builder: cuts a track's time into equal steps of `quantizer` ticks and
// keeps at most three sounding notes, one per voice, in each step's row.
//
// Modes: 0 and 1 take the quantizer from the track's smallest delta time
// scaled by the quantizer value; 2 and 3 take the value as ticks. Modes 0 and
// 2 keep a held note on every row; 1 and 3 show a note only on its first row.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "midi/track_decoder.hpp"

namespace quellaro {

constexpr std::size_t kVoiceCount = 3;
constexpr std::int32_t kNoNote = -1;
constexpr std::int32_t kHighestNote = 127;
// Rows kept in memory: as many as a module of 48 patterns of 255 rows holds.
constexpr std::size_t kMaxStoredRows = 48 * 255;
// The smallest delta of a track with no positive delta below it.
constexpr std::uint32_t kSmallestDeltaLimit = 65536;

struct TrackerRow {
    std::array<std::int32_t, kVoiceCount> voices{kNoNote, kNoNote, kNoNote};
};

// Note-ons (velocity above 0) met while rows were still being stored, that
// is, those that fall in the rows a module holds.
struct NoteCounts {
    std::uint64_t placed = 0;     // took a free voice
    std::uint64_t voiceless = 0;  // found every voice busy and were dropped
    std::uint64_t too_high = 0;   // note numbers above kHighestNote, skipped
};

struct RowTable {
    std::vector<TrackerRow> rows;  // the first kMaxStoredRows rows
    std::uint64_t count = 0;       // every row of the track
    NoteCounts notes;
};

// Smallest positive delta below kSmallestDeltaLimit, or the limit itself.
class SmallestDelta {
public:
    void add(const MidiEvent& event) { add(event.delta); }
    // Without a branch: less one, a zero or negative delta wraps to the top
    // of the unsigned range, so one unsigned minimum covers "positive and smaller".
    void add(std::int32_t delta) { less_one_ = std::min(less_one_, static_cast<std::uint32_t>(delta) - 1u); }
    std::uint32_t value() const { return less_one_ + 1u; }

private:
    std::uint32_t less_one_ = kSmallestDeltaLimit - 1u;  // the value less one
};

// What one walk over a whole track finds.
struct TrackSummary {
    std::uint32_t smallest_delta = kSmallestDeltaLimit;
    std::uint64_t ticks = 0;  // the sum of its deltas
};

// Replays events in track order into rows.
class RowBuilder {
public:
    RowBuilder(int mode, std::int32_t quantizer);
    void add(const MidiEvent& event);
    RowTable finish() { return std::move(table_); }
    std::size_t stored_rows() const { return table_.rows.size(); }
    // Room for `rows` rows at once, so that storing them never moves the rows stored.
    void reserve(std::uint64_t rows) {
        table_.rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(rows, kMaxStoredRows)));
    }

private:
    std::uint64_t row_count_at(std::uint64_t ticks) const;
    void emit_rows_until(std::uint64_t row_count);
    void start_note(std::int32_t note);
    void stop_note(std::int32_t note);

    bool clears_after_row_;
    std::uint64_t quantizer_;
    std::uint64_t ticks_ = 0;
    std::uint64_t next_row_tick_;  // where the row after the last one emitted starts
    TrackerRow voices_;
    RowTable table_;
};

// Whether the mode derives the quantizer from the track's smallest delta.
bool uses_smallest_delta(int mode);

// Ticks per row, from 1 to 2147483647; a value that is not a number gives 1.
std::int32_t compute_quantizer(std::uint32_t smallest_delta, int mode, float value);

// The ticks per row a mode and value ask for, and what that range made of them.
struct QuantizerChoice {
    std::uint32_t smallest_delta = kSmallestDeltaLimit;  // of the track, in modes 0 and 1
    double wanted = 1.0;       // before the range: the value, or the smallest delta times the value
    std::int32_t ticks = 1;    // as compute_quantizer gives it
};
QuantizerChoice choose_quantizer(std::uint32_t smallest_delta, int mode, float value);
QuantizerChoice choose_quantizer(std::string_view track, int mode, float value);
std::int32_t compute_quantizer(const std::vector<MidiEvent>& events, int mode, float value);
std::int32_t compute_quantizer(std::string_view track, int mode, float value);

// Every row of a track; the count is (sum of its deltas) / quantizer. The
// record-based form replays every event; the streamed forms replay events only
// until the rows a module holds are stored, and take the count from the sum
// of the deltas: from `ticks` (the track's TrackSummary::ticks) when given,
// else from a walk over the remaining deltas alone.
RowTable build_rows(const std::vector<MidiEvent>& events, int mode, std::int32_t quantizer);
RowTable build_rows(std::string_view track, int mode, std::int32_t quantizer);
RowTable build_rows(std::string_view track, int mode, std::int32_t quantizer, std::uint64_t ticks);

// The smallest delta and the length of a track, in one walk over its deltas.
TrackSummary summarize_track(std::string_view track);

struct TrackRows {
    QuantizerChoice choice;
    std::int32_t quantizer = 1;  // choice.ticks
    RowTable table;
};

// The quantizer and the rows of a track, walking it as little as the mode
// allows: modes 0 and 1 summarize the track, then replay events until the
// module is full; modes 2 and 3 replay events until the module is full and
// then only sum the remaining deltas.
TrackRows convert_track(std::string_view track, int mode, float value);

}  // namespace quellaro
