#include "rows/expression.hpp"

#include <algorithm>
#include <cmath>

#include "rows/tone_periods.hpp"

namespace quellaro {
namespace {

constexpr std::uint8_t kPedalDown = 64;
// A bent pitch this close to what the voice plays, in semitones, needs no slide.
constexpr double kBendTolerance = 0.2;
constexpr double kMaxTonePeriod = 4095;

void set_slide(Cell& cell, std::uint8_t direction, std::uint8_t delay, std::uint8_t step) {
    cell.slide = direction;
    cell.slide_delay = delay;
    cell.slide_step = step;
}

}  // namespace

bool Expression::set_controller(const NoteEvent& event) {
    ChannelState& channel = channels_[event.channel & 0x0F];
    const std::uint8_t value = event.velocity;
    switch (event.key) {
        case kChannelVolume: channel.volume = value; break;
        case kExpression: channel.expression = value; break;
        case kRegistered: channel.parameter = static_cast<std::uint16_t>((value << 7) | (channel.parameter & 0x7F)); break;
        case kRegisteredFine: channel.parameter = static_cast<std::uint16_t>((channel.parameter & 0x3F80) | value); break;
        case kNonRegistered:
        case kNonRegisteredFine: channel.parameter = ChannelState::kNoParameter; break;
        case kDataEntry:
        case kDataEntryFine: set_data_entry(channel, event.key, value); break;
        case kSustainPedal: {
            const bool lifts = channel.pedal && value < kPedalDown;
            channel.pedal = value >= kPedalDown;
            return lifts;
        }
        default: break;
    }
    return false;
}

void Expression::set_data_entry(ChannelState& channel, std::uint8_t controller, std::uint8_t value) {
    if (channel.parameter != ChannelState::kBendRange) return;
    if (controller == kDataEntry) {
        channel.bend_range = static_cast<std::uint16_t>(value * 100 + channel.bend_range % 100);
    } else {
        channel.bend_range = static_cast<std::uint16_t>(channel.bend_range / 100 * 100 + std::min<int>(value, 99));
    }
}

void Expression::follow_speed(std::uint64_t row) {
    while (speed_seen_ < speeds_.size() && speeds_[speed_seen_].row <= row) speed_ = speeds_[speed_seen_++].speed;
}

// A change of the channel volume or expression while a note sounds is its
// voice's volume, written with no note where none is struck.
Expression::Follow Expression::gather_voice(std::size_t v, std::uint8_t key) {
    Level& level = levels_[v];
    const ChannelState& channel = channels_[level.channel & 0x0F];
    Follow follow;
    follow.key = key;
    follow.bend_semitones = channel.bend_semitones();
    follow.speed = speed_;
    if (!policy_.volumes) return follow;
    const std::uint8_t volume = volume_of(level.velocity, channel.volume, channel.expression);
    if (volume == level.volume) return follow;
    level.volume = volume;
    follow.volume_changed = true;
    follow.volume = volume;
    return follow;
}

void Expression::write_voice(std::size_t v, const Follow& follow, Cell& cell, RowCounts& counts) {
    if (follow.volume_changed && cell.note != Cell::kRelease) {
        if (cell.note == Cell::kEmpty && cell.volume == 0) ++counts.volume_changes;  // not one the chord wrote
        cell.volume = follow.volume;
    }
    if (policy_.bends) follow_bend(v, follow, cell, counts);
}

// A pitch bend while a note sounds: a tone slide that brings the voice
// to the bent pitch by the next row, and back when the bend returns.
void Expression::follow_bend(std::size_t v, const Follow& follow, Cell& cell, RowCounts& counts) {
    Level& level = levels_[v];
    const double note_period = tone_period(follow.key);
    if (cell.note < Cell::kRelease) {
        level.period = note_period;  // a new note ends a slide
        level.sliding = false;
    }
    const double start = level.period > 0 ? level.period : note_period;
    // The chip's periods are whole and at least 1; the table's top is a fair floor for a bend.
    const double target = std::clamp(note_period * std::exp2(-follow.bend_semitones / 12.0),
                                     double{kTonePeriods.back()}, double{kMaxTonePeriod});
    if (cell.note == Cell::kRelease) {
        level.period = start + (level.sliding ? level.slide_per_row : 0);
        return;
    }
    if (std::abs(std::log2(target / start)) * 12.0 < kBendTolerance) {
        if (level.sliding) set_slide(cell, Cell::kSlideDown, 1, 0);  // a slide of no steps ends it
        level.sliding = false;
        return;
    }
    const double distance = std::abs(target - start);
    const long most_delay = std::min<long>(15, follow.speed);  // at least one step a row
    const std::uint8_t delay =
        distance >= follow.speed ? 1 : static_cast<std::uint8_t>(std::clamp(std::lround(follow.speed / distance), 1L, most_delay));
    const std::uint64_t steps = follow.speed / delay;
    const auto step = static_cast<std::uint8_t>(std::clamp<long>(std::lround(distance / static_cast<double>(steps)), 1L, 255L));
    const bool down = target > start;
    set_slide(cell, down ? Cell::kSlideDown : Cell::kSlideUp, delay, step);
    ++counts.bends_written;
    level.sliding = true;
    level.slide_per_row = (down ? 1.0 : -1.0) * step * static_cast<double>(steps);
    level.period = start + level.slide_per_row;
}

}  // namespace quellaro
