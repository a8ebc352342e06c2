/*
 * Sets up the chip's level tables and takes in each frame's registers, and carries the envelope
 * through its cycles. A write also works out which generators can be heard, which steady_steps()
 * uses to tell how long the output holds. The envelope's level is kept as an index into
 * envelope_levels_, so the same stepping code serves both chip models.
 */
#include "play/ay_chip.hpp"

namespace quellaro::play {
namespace {

// The shape register's bits.
constexpr std::uint8_t kHold = 1;
constexpr std::uint8_t kAlternate = 2;
constexpr std::uint8_t kAttack = 4;
constexpr std::uint8_t kContinue = 8;
constexpr std::uint8_t kShapeBits = 0x0F;

// A zero period counts as 1; advance() divides by these periods, so none may be 0.
std::uint32_t at_least_one(std::uint32_t period) { return period == 0 ? 1 : period; }

constexpr std::uint32_t kYmEnvelopeSteps = 32;

}  // namespace

AyChip::AyChip(ChipModel model) {
    if (model == ChipModel::ym) {
        // Volume 1 takes level 3 and volume 15 level 31. The loop starts from 1 because volume 0
        // must stay at 0.0, while level 1 is not silent.
        for (std::size_t v = 1; v < fixed_levels_.size(); ++v) fixed_levels_[v] = kYmLevels[2 * v + 1];
        envelope_levels_ = kYmLevels;
        envelope_steps_ = kYmEnvelopeSteps;
        max_step_ = kYmEnvelopeSteps - 1;
        // Both models take the same time for a cycle: 32 steps of length 1 here, 16 of length 2 on
        // the AY.
        envelope_step_length_ = 1;
        return;
    }
    fixed_levels_ = kAyLevels;
    std::copy(kAyLevels.begin(), kAyLevels.end(), envelope_levels_.begin());
}

void AyChip::write(const AyFrame& frame) {
    for (std::size_t v = 0; v < module::kVoices; ++v) {
        tone_period_[v] = at_least_one(frame.tone[v] & kTonePeriodMask);
        // Counts stay below their periods, so that steady_steps() never subtracts to 0 or below.
        // With a count of 50 and a new period of 20, the count starts again from 0; a count still
        // within the new period runs on, and the wave keeps its phase.
        if (tone_count_[v] >= tone_period_[v]) tone_count_[v] = 0;
        volume_[v] = frame.volume[v];
    }
    noise_period_ = at_least_one(frame.noise & kNoisePeriodMask);
    if (noise_count_ >= noise_period_) noise_count_ = 0;
    mixer_ = frame.mixer;
    envelope_period_ = envelope_step_length_ * at_least_one(frame.envelope_period);
    if (envelope_count_ >= envelope_period_) envelope_count_ = 0;
    // Without a shape in the frame the envelope runs on from its present step, even when its
    // period changes.
    if (frame.envelope_shape != kNoShape) restart_envelope(frame.envelope_shape);
    noise_heard_ = false;
    envelope_heard_ = false;
    for (std::size_t v = 0; v < module::kVoices; ++v) {
        const bool follows = (volume_[v] & kEnvelopeFollowed) != 0;
        const bool audible = follows || (volume_[v] & kVolumeBits) != 0;
        // A set mixer bit switches its generator off, so a clear one lets it through, provided the
        // voice has a volume or follows the envelope.
        tone_heard_[v] = audible && (mixer_ >> v & 1U) == 0;
        noise_heard_ = noise_heard_ || (audible && (mixer_ >> (v + 3) & 1U) == 0);
        envelope_heard_ = envelope_heard_ || follows;
    }
}

// One step of the envelope's 16 (or 32) a cycle: 256 clocks × its period a cycle.
void AyChip::step_envelope() {
    if (++envelope_step_ < envelope_steps_) {
        envelope_level_ = static_cast<std::uint8_t>(envelope_rising_ ? envelope_step_ : max_step_ - envelope_step_);
        return;
    }
    end_envelope_cycle();
}

void AyChip::restart_envelope(std::uint8_t shape) {
    envelope_shape_ = shape & kShapeBits;
    envelope_count_ = 0;
    envelope_step_ = 0;
    envelope_holding_ = false;
    envelope_rising_ = (envelope_shape_ & kAttack) != 0;
    envelope_level_ = static_cast<std::uint8_t>(envelope_rising_ ? 0 : max_step_);
}

// After the last step of a cycle: shapes 0-7 fall silent and stay; the others repeat,
// turn (alternate) or hold at the level they turn to.
void AyChip::end_envelope_cycle() {
    envelope_step_ = 0;
    if ((envelope_shape_ & kContinue) == 0) {
        envelope_holding_ = true;
        envelope_level_ = 0;
        return;
    }
    // The turn comes before the hold, which then reads the new direction: shape 11 falls, turns
    // and holds at the top; shape 13 rises and holds there without turning; shape 15 rises, turns
    // and holds at 0.
    if ((envelope_shape_ & kAlternate) != 0) envelope_rising_ = !envelope_rising_;
    if ((envelope_shape_ & kHold) != 0) {
        envelope_holding_ = true;
        envelope_level_ = static_cast<std::uint8_t>(envelope_rising_ ? max_step_ : 0);
        return;
    }
    envelope_level_ = static_cast<std::uint8_t>(envelope_rising_ ? 0 : max_step_);
}

}  // namespace quellaro::play
