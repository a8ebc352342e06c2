#include "song/track_scan.hpp"

#include <numeric>

namespace quellaro::track_scan {
namespace {

constexpr std::uint64_t kMaxPeriod = 1u << 16;
// Short periods are taken several times over, so that the place wraps seldom,
// but no more than the track is long: a small track pays little for its table.
constexpr std::uint64_t kMinPeriod = 1u << 12;
constexpr std::uint64_t kSmallPeriod = 1u << 8;
// A note-on takes at least three bytes, so a table much longer than the track
// costs more to clear and sum than testing its few notes one by one.
constexpr std::uint64_t kPlacesPerTrackByte = 4;
// Beyond these the products of starts_on_row might wrap: leave them to it.
constexpr std::uint64_t kMaxNumerator = 1ull << 32;
constexpr std::uint64_t kMaxDenominator = 1ull << 28;

}  // namespace

GridPeriod grid_period(const TicksPerQuarter& ticks, std::size_t track_size) {
    GridPeriod period;
    const std::uint64_t least = std::clamp<std::uint64_t>(track_size, kSmallPeriod, kMinPeriod);
    if (ticks.numerator == 0) {  // no tick starts a row
        period.length = least;
        return period;
    }
    if (ticks.numerator > kMaxNumerator || ticks.denominator > kMaxDenominator) return period;
    std::uint64_t length = 1;
    for (std::size_t i = 0; i < kGridCandidates.size(); ++i) {
        period.steps[i] = ticks.numerator / std::gcd(ticks.numerator, kGridCandidates[i] * ticks.denominator);
        length = std::lcm(length, period.steps[i]);
        if (length > kMaxPeriod) return period;
    }
    if (length > std::max<std::uint64_t>(kSmallPeriod, std::uint64_t{track_size} * kPlacesPerTrackByte)) return period;
    period.length = length * ((least + length - 1) / length);
    return period;
}

std::array<std::uint64_t, kGridCandidates.size()> on_grid_of(const std::vector<std::uint32_t>& places,
                                                               const GridPeriod& period) {
    std::array<std::uint64_t, kGridCandidates.size()> on_grid{};
    for (std::size_t i = 0; i < on_grid.size(); ++i) {
        if (period.steps[i] == 0) continue;
        for (std::size_t place = 0; place < places.size(); place += period.steps[i]) on_grid[i] += places[place];
    }
    return on_grid;
}

void add_key_counts(const NoteTables& tables, ChannelMask channels, std::uint32_t seen, std::uint64_t end_tick,
                    TrackInfo& info) {
    for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
        if (((seen >> channel) & 1u) == 0) continue;
        const std::uint32_t* starts = tables.starts.data() + channel * kPitchCount;
        const std::uint32_t* sounding = tables.sounding.data() + channel * kPitchCount;
        std::uint64_t notes = 0;
        std::uint64_t pitch_sum = 0;
        std::uint32_t any_sounding = 0;
        for (std::size_t pitch = 0; pitch < kPitchCount; ++pitch) {
            notes += starts[pitch];
            pitch_sum += starts[pitch] * std::uint64_t{pitch};
            any_sounding |= sounding[pitch];
        }
        info.note_ons[channel] += notes;
        if (takes_channel(channels, static_cast<std::int32_t>(channel))) {
            info.taken_pitch_sum += pitch_sum;
            if (any_sounding != 0) info.last_note_end = end_tick;
        }
        if (notes == 0) continue;
        const auto started = [](std::uint32_t count) { return count != 0; };
        const auto lowest = static_cast<std::int32_t>(std::find_if(starts, starts + kPitchCount, started) - starts);
        const auto highest = static_cast<std::int32_t>(
            kPitchCount - 1 - (std::find_if(std::make_reverse_iterator(starts + kPitchCount),
                                            std::make_reverse_iterator(starts), started) -
                               std::make_reverse_iterator(starts + kPitchCount)));
        info.lowest = info.lowest < 0 ? lowest : std::min(info.lowest, lowest);
        info.highest = std::max(info.highest, highest);
    }
    info.taken_notes = info.note_count(channels);
}

}  // namespace quellaro::track_scan
