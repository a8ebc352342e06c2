// The AY-3-8910 sound chip as the ZX Spectrum 128 has it: three square-wave
// tone generators, a noise generator, the envelope generator with its 16
// shapes, the mixer and the 16 logarithmic output levels. It runs at an
// eighth of its clock, where a tone's half period is its period in steps.
// As a YM2149 it has 32 levels, and its envelope 32 steps a cycle, each
// half as long.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "module/module.hpp"
#include "play/ay_frame.hpp"
#include "play/chip_setup.hpp"

namespace quellaro::play {

constexpr std::uint32_t kClocksPerStep = 8;

// The three voices' output levels after one step, 0 to 1.
using VoiceLevels = std::array<float, module::kVoices>;

// The chip's output for each level, relative to level 15: steps of about
// 3 dB (the top ones larger), as measured on the AY-3-8910.
inline constexpr std::array<float, 16> kAyLevels = {
    0.0F,      0.00999466F, 0.0144503F, 0.0210575F, 0.0307012F, 0.0455482F, 0.0644999F, 0.107362F,
    0.126589F, 0.20499F,    0.29221F,   0.372839F,  0.492531F,  0.635325F,  0.805585F,  1.0F,
};

// The YM2149's 32 levels, relative to level 31: steps of 1.5 dB, level 0
// silent. A volume register's 4 bits v sound at level 2v + 1.
inline constexpr std::array<float, 32> kYmLevels = {
    0.0F,       0.00562341F, 0.00668344F, 0.00794328F, 0.00944061F, 0.0112202F, 0.0133352F, 0.0158489F,
    0.0188365F, 0.0223872F,  0.0266073F,  0.0316228F,  0.0375837F,  0.0446684F, 0.0530884F, 0.0630957F,
    0.0749894F, 0.0891251F,  0.105925F,   0.125893F,   0.149624F,   0.177828F,  0.211349F,  0.251189F,
    0.298538F,  0.354813F,   0.421697F,   0.501187F,   0.595662F,   0.707946F,  0.841395F,  1.0F,
};

// Between two changes of a generator the output holds, so the chip is run
// from change to change, not step by step.
class AyChip {
public:
    explicit AyChip(ChipModel model = ChipModel::ay);

    // Sets every register the frame holds; writing the shape restarts the envelope.
    void write(const AyFrame& frame);

    // The three voices' output levels now, 0 to 1.
    VoiceLevels output() const {
        VoiceLevels out{};
        const bool noise_high = (noise_shift_ & 1U) != 0;
        for (std::size_t v = 0; v < module::kVoices; ++v) {
            const bool tone = tone_high_[v] || (mixer_ >> v & 1U) != 0;
            const bool noise = noise_high || (mixer_ >> (v + 3) & 1U) != 0;
            const float level = (volume_[v] & kEnvelopeFollowed) ? envelope_levels_[envelope_level_]
                                                                  : fixed_levels_[volume_[v] & kVolumeBits];
            out[v] = (tone && noise) ? level : 0.0F;
        }
        return out;
    }

    // The steps the output holds for: until the next generator that is heard
    // changes, at least 1. A generator no voice lets through does not end it.
    std::uint32_t steady_steps() const {
        std::uint32_t steps = std::numeric_limits<std::uint32_t>::max();
        if (noise_heard_) steps = noise_period_ - noise_count_;
        for (std::size_t v = 0; v < module::kVoices; ++v) {
            if (tone_heard_[v]) steps = std::min(steps, tone_period_[v] - tone_count_[v]);
        }
        if (envelope_heard_ && !envelope_holding_) steps = std::min(steps, envelope_period_ - envelope_count_);
        return steps;
    }

    // Runs `steps` steps: every generator moves on by as many passes of its
    // period as they hold.
    void advance(std::uint32_t steps) {
        for (std::size_t v = 0; v < module::kVoices; ++v) {
            const std::uint32_t total = tone_count_[v] + steps;
            tone_count_[v] = total % tone_period_[v];
            if ((total / tone_period_[v]) % 2 != 0) tone_high_[v] = !tone_high_[v];
        }
        std::uint32_t total = noise_count_ + steps;
        noise_count_ = total % noise_period_;
        for (std::uint32_t passes = total / noise_period_; passes > 0; --passes) step_noise();
        if (envelope_holding_) return;
        total = envelope_count_ + steps;
        envelope_count_ = total % envelope_period_;
        for (std::uint32_t passes = total / envelope_period_; passes > 0 && !envelope_holding_; --passes) {
            step_envelope();
        }
    }

private:
    // The shift register moves on every second pass of the noise period: its
    // new bit is bit 0 xor bit 3, fed in at bit 16.
    void step_noise() {
        noise_half_ = !noise_half_;
        if (noise_half_) return;
        const std::uint32_t bit = (noise_shift_ ^ (noise_shift_ >> 3)) & 1U;
        noise_shift_ = (noise_shift_ >> 1) | (bit << 16);
    }
    void step_envelope();
    void end_envelope_cycle();
    void restart_envelope(std::uint8_t shape);

    std::array<float, 16> fixed_levels_{};     // by volume register
    std::array<float, 32> envelope_levels_{};  // by envelope step
    std::uint32_t envelope_steps_ = 16;        // a cycle
    std::uint32_t max_step_ = 15;
    std::uint32_t envelope_step_length_ = 2;   // in chip steps, for each unit of the envelope period

    std::array<std::uint32_t, module::kVoices> tone_period_{1, 1, 1};
    std::array<std::uint32_t, module::kVoices> tone_count_{};
    std::array<bool, module::kVoices> tone_high_{};
    std::uint32_t noise_period_ = 1;
    std::uint32_t noise_count_ = 0;
    bool noise_half_ = false;
    std::uint32_t noise_shift_ = 1;      // 17 bits; never all zero
    std::uint32_t envelope_period_ = 2;  // in steps: twice the register
    std::uint32_t envelope_count_ = 0;
    std::uint32_t envelope_step_ = 0;
    std::uint8_t envelope_shape_ = 0;
    std::uint8_t envelope_level_ = 0;
    bool envelope_rising_ = false;
    bool envelope_holding_ = true;
    std::uint8_t mixer_ = 0xFF;
    std::array<std::uint8_t, module::kVoices> volume_{};
    // What the mixer and the volumes let through, as the registers stand.
    std::array<bool, module::kVoices> tone_heard_{};
    bool noise_heard_ = false;
    bool envelope_heard_ = false;
};

}  // namespace quellaro::play
