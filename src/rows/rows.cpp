#include "rows/rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quellaro {
namespace {

constexpr std::int32_t kMaxQuantizer = std::numeric_limits<std::int32_t>::max();
// Beyond this a product is clamped before it is rounded to a float.
constexpr double kFloatRoundingBound = 4294967296.0;

// Ticks an event moves time on by; a negative delta moves it by none.
std::uint64_t ticks_of(std::int32_t delta) { return static_cast<std::uint64_t>(std::max<std::int32_t>(delta, 0)); }

// Replays events until `wanted` rows are stored (or the track ends); the ticks replayed.
std::uint64_t replay_until_stored(TrackReader& reader, RowBuilder& builder, std::uint64_t wanted) {
    std::uint64_t ticks = 0;
    for (MidiEvent event; builder.stored_rows() < wanted && reader.next(event);) {
        ticks += ticks_of(event.delta);
        builder.add(event);
    }
    return ticks;
}

RowTable finish_rows(RowBuilder& builder, std::uint64_t ticks, std::int32_t quantizer) {
    RowTable table = builder.finish();
    table.count = ticks / static_cast<std::uint64_t>(std::max<std::int32_t>(quantizer, 1));
    return table;
}

std::int32_t whole_ticks(double ticks) {
    if (!(ticks >= 1.0)) return 1;  // zero, negative or not a number
    if (ticks >= static_cast<double>(kMaxQuantizer)) return kMaxQuantizer;
    return static_cast<std::int32_t>(ticks);
}

// The ticks per row before they are cut to 1 to 2147483647.
double wanted_ticks(std::uint32_t smallest_delta, int mode, float value) {
    if (!uses_smallest_delta(mode)) return value;
    // The product is rounded to a float before truncation, as the value itself is a float.
    const double product = static_cast<double>(smallest_delta) * static_cast<double>(value);
    if (!(std::fabs(product) < kFloatRoundingBound)) return product;
    return static_cast<float>(product);
}

}  // namespace

bool uses_smallest_delta(int mode) { return mode == 0 || mode == 1; }

std::int32_t compute_quantizer(std::uint32_t smallest_delta, int mode, float value) {
    return whole_ticks(wanted_ticks(smallest_delta, mode, value));
}

std::int32_t compute_quantizer(const std::vector<MidiEvent>& events, int mode, float value) {
    SmallestDelta smallest;
    for (const MidiEvent& event : events) smallest.add(event);
    return compute_quantizer(smallest.value(), mode, value);
}

std::int32_t compute_quantizer(std::string_view track, int mode, float value) {
    return choose_quantizer(track, mode, value).ticks;
}

QuantizerChoice choose_quantizer(std::uint32_t smallest_delta, int mode, float value) {
    const double wanted = wanted_ticks(smallest_delta, mode, value);
    return QuantizerChoice{smallest_delta, wanted, whole_ticks(wanted)};
}

QuantizerChoice choose_quantizer(std::string_view track, int mode, float value) {
    const std::uint32_t smallest = uses_smallest_delta(mode) ? summarize_track(track).smallest_delta : kSmallestDeltaLimit;
    return choose_quantizer(smallest, mode, value);
}

RowTable build_rows(const std::vector<MidiEvent>& events, int mode, std::int32_t quantizer) {
    RowBuilder builder(mode, quantizer);
    for (const MidiEvent& event : events) builder.add(event);
    return builder.finish();
}

RowTable build_rows(std::string_view track, int mode, std::int32_t quantizer) {
    TrackReader reader(track);
    RowBuilder builder(mode, quantizer);
    std::uint64_t ticks = replay_until_stored(reader, builder, kMaxStoredRows);
    reader.for_each_remaining_delta([&](std::int32_t delta) { ticks += ticks_of(delta); });
    return finish_rows(builder, ticks, quantizer);
}

// Rows past the last one stored do not change it, so the replay stops at
// the last row the module keeps.
RowTable build_rows(std::string_view track, int mode, std::int32_t quantizer, std::uint64_t ticks) {
    TrackReader reader(track);
    RowBuilder builder(mode, quantizer);
    const std::uint64_t rows = ticks / static_cast<std::uint64_t>(std::max<std::int32_t>(quantizer, 1));
    builder.reserve(rows);
    replay_until_stored(reader, builder, std::min<std::uint64_t>(rows, kMaxStoredRows));
    return finish_rows(builder, ticks, quantizer);
}

TrackSummary summarize_track(std::string_view track) {
    SmallestDelta smallest;
    std::uint64_t ticks = 0;
    TrackReader(track).for_each_remaining_delta([&](std::int32_t delta) {
        smallest.add(delta);
        ticks += ticks_of(delta);
    });
    return TrackSummary{smallest.value(), ticks};
}

TrackRows convert_track(std::string_view track, int mode, float value) {
    TrackRows result;
    if (!uses_smallest_delta(mode)) {
        result.choice = choose_quantizer(kSmallestDeltaLimit, mode, value);
        result.quantizer = result.choice.ticks;
        result.table = build_rows(track, mode, result.quantizer);
        return result;
    }
    const TrackSummary summary = summarize_track(track);
    result.choice = choose_quantizer(summary.smallest_delta, mode, value);
    result.quantizer = result.choice.ticks;
    result.table = build_rows(track, mode, result.quantizer, summary.ticks);
    return result;
}

RowBuilder::RowBuilder(int mode, std::int32_t quantizer)
    : clears_after_row_(mode == 1 || mode == 3),
      quantizer_(static_cast<std::uint64_t>(std::max<std::int32_t>(quantizer, 1))),
      next_row_tick_(quantizer_) {}

void RowBuilder::add(const MidiEvent& event) {
    ticks_ += static_cast<std::uint64_t>(std::max<std::int32_t>(event.delta, 0));
    if (ticks_ >= next_row_tick_) emit_rows_until(row_count_at(ticks_));
    if (event.kind == kNoteOn && event.data2 != 0) {
        start_note(event.data1);
    } else if (event.kind == kNoteOn || event.kind == kNoteOff) {
        stop_note(event.data1);  // a note-on with velocity 0 is a note-off
    }
}

// The rows that end at or before `ticks` (past the last row emitted). The
// gap beyond the next row's start is shorter than the event's delta, a
// signed 32-bit number, so the faster 32-bit division serves.
std::uint64_t RowBuilder::row_count_at(std::uint64_t ticks) const {
    const auto past = static_cast<std::uint32_t>(ticks - next_row_tick_);
    const std::uint64_t rows = table_.count + 1;
    return past < quantizer_ ? rows : rows + past / static_cast<std::uint32_t>(quantizer_);
}

// Rows between two events all repeat the voices, or in clearing modes show
// them once and then stay empty; only the rows a module can hold are stored.
void RowBuilder::emit_rows_until(std::uint64_t row_count) {
    const std::uint64_t new_rows = row_count - table_.count;
    const std::size_t room = kMaxStoredRows - table_.rows.size();
    const auto stored = static_cast<std::size_t>(std::min<std::uint64_t>(new_rows, room));
    if (stored > 0) {
        table_.rows.push_back(voices_);
        table_.rows.insert(table_.rows.end(), stored - 1, clears_after_row_ ? TrackerRow{} : voices_);
    }
    table_.count = row_count;
    next_row_tick_ = (row_count + 1) * quantizer_;
    if (clears_after_row_) voices_ = TrackerRow{};
}

// Once the module is full no row is stored any more: the note changes
// nothing and is not counted.
void RowBuilder::start_note(std::int32_t note) {
    if (table_.rows.size() >= kMaxStoredRows) return;
    if (note > kHighestNote) {
        ++table_.notes.too_high;
        return;
    }
    for (std::int32_t& voice : voices_.voices) {
        if (voice == kNoNote) {
            voice = note;
            ++table_.notes.placed;
            return;
        }
    }
    ++table_.notes.voiceless;
}

void RowBuilder::stop_note(std::int32_t note) {
    for (std::int32_t& voice : voices_.voices) voice = voice == note ? kNoNote : voice;
}

}  // namespace quellaro
