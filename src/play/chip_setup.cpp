/*
 * Turns a clock's name or number into Hz and rescales the periods of frames to that clock. A
 * generator's pitch goes with clock over period, so each period is multiplied by the ratio of the
 * new clock to kChipClock. Mixer, volumes and envelope shape hold no periods and are copied as
 * they are.
 */
#include "play/chip_setup.hpp"

#include <algorithm>
#include <charconv>

namespace quellaro::play {
namespace {

constexpr std::uint32_t kEnvelopePeriodMax = 0xFFFF;

struct NamedClock {
    std::string_view name;
    std::uint32_t clock;
};

constexpr NamedClock kNamedClocks[] = {
    {"zx", kChipClock}, {"pentagon", kPentagonClock}, {"atari", kAtariClock}, {"cpc", kCpcClock}, {"msx", kMsxClock},
};

// period × clock / kChipClock, rounded, within [1, most]; 0 stays 0.
std::uint32_t scaled(std::uint32_t period, std::uint32_t clock, std::uint32_t most) {
    // Zero is let through before the clamp, which would otherwise raise it to 1.
    if (period == 0) return 0;
    // The product needs 64 bits: 65,535 × 8,000,000 is far beyond 32.
    const std::uint64_t product = std::uint64_t{period} * clock;
    // Adding half the divisor rounds to nearest: period 100 at 2,000,000 Hz gives 112.78, so 113.
    const std::uint64_t rounded = (product + kChipClock / 2) / kChipClock;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rounded, 1, most));
}

}  // namespace

std::optional<std::uint32_t> clock_named(std::string_view text) {
    for (const NamedClock& named : kNamedClocks) {
        if (named.name == text) return named.clock;
    }
    std::uint32_t hz = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, hz);
    // The whole text must be the number: "2000000x" stops short of the end and is refused, as is a
    // value too large for 32 bits.
    if (text.empty() || error != std::errc() || stop != end || hz < kLowestClock || hz > kHighestClock) {
        return std::nullopt;
    }
    return hz;
}

AyFrame retuned(const AyFrame& frame, std::uint32_t clock) {
    if (clock == kChipClock) return frame;
    AyFrame out = frame;
    for (std::uint16_t& tone : out.tone) {
        // Masked first, so stray high bits do not enter the scaling; a result past 12 bits stops
        // at 4,095 instead of wrapping to a high note.
        tone = static_cast<std::uint16_t>(scaled(tone & kTonePeriodMask, clock, kTonePeriodMask));
    }
    out.noise = static_cast<std::uint8_t>(scaled(frame.noise & kNoisePeriodMask, clock, kNoisePeriodMask));
    out.envelope_period = static_cast<std::uint16_t>(scaled(frame.envelope_period, clock, kEnvelopePeriodMax));
    return out;
}

std::vector<AyFrame> retuned(std::vector<AyFrame> frames, std::uint32_t clock) {
    if (clock == kChipClock) return frames;
    for (AyFrame& frame : frames) frame = retuned(frame, clock);
    return frames;
}

}  // namespace quellaro::play
