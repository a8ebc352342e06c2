#include "play/ay_chip.hpp"

namespace quellaro::play {
namespace {

// The chip's output for each level, relative to level 15: measured steps of
// about 3 dB (the top ones larger), as published for the AY-3-8910.
constexpr std::array<float, 16> kLevels = {
    0.0F,        0.00999466F, 0.0144503F, 0.0210575F, 0.0307012F, 0.0455482F, 0.0644999F, 0.107362F,
    0.126589F,   0.20499F,    0.29221F,   0.372839F,  0.492531F,  0.635325F,  0.805585F,  1.0F,
};

// The shape register's bits.
constexpr std::uint8_t kHold = 1;
constexpr std::uint8_t kAlternate = 2;
constexpr std::uint8_t kAttack = 4;
constexpr std::uint8_t kContinue = 8;
constexpr std::uint8_t kShapeBits = 0x0F;

std::uint32_t at_least_one(std::uint32_t period) { return period == 0 ? 1 : period; }

}  // namespace

float AyChip::level_of(std::uint8_t level) { return kLevels[level & kVolumeBits]; }

void AyChip::write(const AyFrame& frame) {
    for (std::size_t v = 0; v < module::kVoices; ++v) {
        tone_period_[v] = at_least_one(frame.tone[v] & kTonePeriodMask);
        if (tone_count_[v] >= tone_period_[v]) tone_count_[v] = 0;
        volume_[v] = frame.volume[v];
    }
    noise_period_ = at_least_one(frame.noise & kNoisePeriodMask);
    mixer_ = frame.mixer;
    envelope_period_ = 2 * at_least_one(frame.envelope_period);
    if (frame.envelope_shape != kNoShape) restart_envelope(frame.envelope_shape);
}

void AyChip::restart_envelope(std::uint8_t shape) {
    envelope_shape_ = shape & kShapeBits;
    envelope_count_ = 0;
    envelope_step_ = 0;
    envelope_holding_ = false;
    envelope_rising_ = (envelope_shape_ & kAttack) != 0;
    envelope_level_ = static_cast<std::uint8_t>(envelope_rising_ ? 0 : kMaxStep);
}

// After the 16th step: shapes 0-7 fall silent and stay; the others repeat,
// turn (alternate) or hold at the level they turn to.
void AyChip::end_envelope_cycle() {
    envelope_step_ = 0;
    if ((envelope_shape_ & kContinue) == 0) {
        envelope_holding_ = true;
        envelope_level_ = 0;
        return;
    }
    if ((envelope_shape_ & kAlternate) != 0) envelope_rising_ = !envelope_rising_;
    if ((envelope_shape_ & kHold) != 0) {
        envelope_holding_ = true;
        envelope_level_ = static_cast<std::uint8_t>(envelope_rising_ ? kMaxStep : 0);
        return;
    }
    envelope_level_ = static_cast<std::uint8_t>(envelope_rising_ ? 0 : kMaxStep);
}

}  // namespace quellaro::play
