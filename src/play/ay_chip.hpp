// The AY-3-8910 sound chip as the ZX Spectrum 128 has it: three square-wave
// tone generators, a noise generator, the envelope generator with its 16
// shapes, the mixer and the 16 logarithmic output levels. It runs at an
// eighth of its clock, where a tone's half period is its period in steps.
#pragma once

#include <array>
#include <cstdint>

#include "module/module.hpp"
#include "play/ay_frame.hpp"

namespace quellaro::play {

constexpr std::uint32_t kChipClock = 1773400;        // Hz
constexpr std::uint32_t kChipStepRate = kChipClock / 8;  // steps a second

// The three voices' output levels after one step, 0 to 1.
using VoiceLevels = std::array<float, module::kVoices>;

class AyChip {
public:
    // Sets every register the frame holds; writing the shape restarts the envelope.
    void write(const AyFrame& frame);

    VoiceLevels step() {
        step_tones();
        step_noise();
        step_envelope();
        VoiceLevels out{};
        for (std::size_t v = 0; v < module::kVoices; ++v) {
            const bool tone = tone_high_[v] || (mixer_ >> v & 1U) != 0;
            const bool noise = (noise_shift_ & 1U) != 0 || (mixer_ >> (v + 3) & 1U) != 0;
            const std::uint8_t level = (volume_[v] & kEnvelopeFollowed) ? envelope_level_ : volume_[v] & kVolumeBits;
            out[v] = (tone && noise) ? level_of(level) : 0.0F;
        }
        return out;
    }

    // The output of level 0-15, 0 to 1: the chip's logarithmic steps.
    static float level_of(std::uint8_t level);

private:
    void step_tones() {
        for (std::size_t v = 0; v < module::kVoices; ++v) {
            if (++tone_count_[v] >= tone_period_[v]) {
                tone_count_[v] = 0;
                tone_high_[v] = !tone_high_[v];
            }
        }
    }
    // The shift register moves every second pass of the noise period.
    void step_noise() {
        if (++noise_count_ < noise_period_) return;
        noise_count_ = 0;
        noise_half_ = !noise_half_;
        if (noise_half_) return;
        const std::uint32_t bit = (noise_shift_ ^ (noise_shift_ >> 3)) & 1U;
        noise_shift_ = (noise_shift_ >> 1) | (bit << 16);
    }
    // An envelope step takes two passes of its period: 16 steps in 256 clocks × period.
    void step_envelope() {
        if (++envelope_count_ < envelope_period_) return;
        envelope_count_ = 0;
        if (envelope_holding_) return;
        if (++envelope_step_ < kEnvelopeSteps) {
            envelope_level_ = static_cast<std::uint8_t>(envelope_rising_ ? envelope_step_ : kMaxStep - envelope_step_);
            return;
        }
        end_envelope_cycle();
    }
    void end_envelope_cycle();
    void restart_envelope(std::uint8_t shape);

    static constexpr std::uint32_t kEnvelopeSteps = 16;
    static constexpr std::uint32_t kMaxStep = 15;

    std::array<std::uint32_t, module::kVoices> tone_period_{1, 1, 1};
    std::array<std::uint32_t, module::kVoices> tone_count_{};
    std::array<bool, module::kVoices> tone_high_{};
    std::uint32_t noise_period_ = 1;
    std::uint32_t noise_count_ = 0;
    bool noise_half_ = false;
    std::uint32_t noise_shift_ = 1;  // 17 bits; never all zero
    std::uint32_t envelope_period_ = 2;  // in steps: twice the register
    std::uint32_t envelope_count_ = 0;
    std::uint32_t envelope_step_ = 0;
    std::uint8_t envelope_shape_ = 0;
    std::uint8_t envelope_level_ = 0;
    bool envelope_rising_ = false;
    bool envelope_holding_ = true;
    std::uint8_t mixer_ = 0xFF;
    std::array<std::uint8_t, module::kVoices> volume_{};
};

}  // namespace quellaro::play
