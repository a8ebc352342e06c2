#include "play/sound_render.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "play/ay_chip.hpp"
#include "play/module_player.hpp"

namespace quellaro::play {
namespace {

// How the band is limited. The chip runs at an eighth of its clock: 221,675
// steps a second on the ZX Spectrum. Each
// step's output is added, weighted by the part of it that falls in each
// sample, into samples at twice the output rate (a box filter over the
// steps: exact area, no step dropped). A half-band low-pass (windowed sinc,
// 47 taps, half of them zero) then keeps every second of them, so that the
// harmonics of a high note above the output's band are filtered out instead
// of folding down into audible tones.
constexpr std::uint32_t kOversampling = 2;
constexpr std::uint32_t kInnerRate = kSampleRate * kOversampling;  // 88,200
constexpr std::size_t kTaps = 47;
constexpr std::size_t kCentre = kTaps / 2;
constexpr std::size_t kSideTaps = (kCentre + 1) / 2;  // the odd distances from the centre: the others are zero
constexpr double kPi = 3.14159265358979323846;
constexpr float kDcPole = 0.9985F;   // a high-pass near 10 Hz: the chip's output never goes below zero
constexpr float kGain = 0.8F;  // three voices at full level stay inside 16 bits, but for a moment as they start
constexpr float kFullScale = 32767.0F;

// The weights of the samples 1, 3, 5, ... away from the centre, and the
// centre's; the whole filter sums to 1.
struct HalfBand {
    std::array<float, kSideTaps> side{};
    float centre = 0;
};

HalfBand half_band() {
    std::array<double, kTaps> taps{};
    double sum = 0;
    for (std::size_t i = 0; i < kTaps; ++i) {
        const double x = static_cast<double>(i) - static_cast<double>(kCentre);
        const double sinc = x == 0 ? 1.0 : std::sin(kPi * x / 2) / (kPi * x / 2);
        const double blackman = 0.42 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / (kTaps - 1)) +
                                0.08 * std::cos(4 * kPi * static_cast<double>(i) / (kTaps - 1));
        taps[i] = sinc * blackman;
        sum += taps[i];
    }
    HalfBand filter;
    filter.centre = static_cast<float>(taps[kCentre] / sum);
    for (std::size_t k = 0; k < kSideTaps; ++k) filter.side[k] = static_cast<float>(taps[kCentre + 1 + 2 * k] / sum);
    return filter;
}

struct Pan {
    std::array<float, module::kVoices> left;
    std::array<float, module::kVoices> right;
};

Pan pan_of(StereoLayout layout) {
    switch (layout) {
        case StereoLayout::acb: return {{1.0F, 0.0F, 0.5F}, {0.0F, 1.0F, 0.5F}};
        case StereoLayout::mono: return {{0.5F, 0.5F, 0.5F}, {0.5F, 0.5F, 0.5F}};
        default: return {{1.0F, 0.5F, 0.0F}, {0.0F, 0.5F, 1.0F}};
    }
}

// The low-pass at kInnerRate for both sides, keeping every second sample:
// a ring of the last kTaps samples, stored twice so that the window is
// always contiguous.
class StereoLowPass {
public:
    explicit StereoLowPass(std::vector<std::int16_t>& out) : out_(out) {}

    void push(float left, float right, float fade) {
        ring_left_[next_] = ring_left_[next_ + kTaps] = left;
        ring_right_[next_] = ring_right_[next_ + kTaps] = right;
        next_ = next_ + 1 == kTaps ? 0 : next_ + 1;
        // The window's centre lags kCentre samples behind the newest.
        if (skip_ > 0) {
            --skip_;
            return;
        }
        due_ = !due_;
        if (due_) emit(fade);
    }

private:
    static float filter(const float* window) {
        static const HalfBand taps = half_band();
        // Two sums, so that the additions need not wait on each other.
        float even = taps.centre * window[kCentre];
        float odd = 0;
        for (std::size_t k = 0; k < kSideTaps; k += 2) {
            even += taps.side[k] * (window[kCentre - 1 - 2 * k] + window[kCentre + 1 + 2 * k]);
            if (k + 1 < kSideTaps) {
                odd += taps.side[k + 1] * (window[kCentre - 3 - 2 * k] + window[kCentre + 3 + 2 * k]);
            }
        }
        return even + odd;
    }

    // Removes the chip's offset, scales and writes one 16-bit sample a side.
    void emit(float fade) {
        const float values[2] = {filter(&ring_left_[next_]), filter(&ring_right_[next_])};
        for (std::size_t side = 0; side < 2; ++side) {
            const float filtered = values[side] - previous_in_[side] + kDcPole * previous_out_[side];
            previous_in_[side] = values[side];
            previous_out_[side] = filtered;
            const float scaled = std::clamp(filtered * kGain * fade * kFullScale, -kFullScale, kFullScale);
            if (written_ < out_.size()) {
                out_[written_] = static_cast<std::int16_t>(scaled < 0 ? scaled - 0.5F : scaled + 0.5F);
            }
            ++written_;
        }
    }

    std::vector<std::int16_t>& out_;
    std::size_t written_ = 0;
    std::array<float, 2 * kTaps> ring_left_{};
    std::array<float, 2 * kTaps> ring_right_{};
    std::size_t next_ = 0;
    std::size_t skip_ = kCentre;
    bool due_ = false;
    std::array<float, 2> previous_in_{};
    std::array<float, 2> previous_out_{};
};

// The chips' steps, box-filtered into samples at kInnerRate, left and right
// apart. Time is counted in units of 1 / (kInnerRate × clock) s: a step is
// 8 × kInnerRate of them, a sample `clock`. Two chips (TurboSound) run at
// the same clock, each through the same layout at half level, added.
class InnerSampler {
public:
    InnerSampler(StereoLayout layout, const ChipSetup& chip, std::size_t chips, std::vector<std::int16_t>& out,
                 std::size_t fade_start, std::size_t fade_length)
        : chips_(chips, AyChip(chip.model)),
          level_(chips > 1 ? 0.5F : 1.0F),
          sample_units_(chip.clock),
          pan_(pan_of(layout)),
          low_pass_(out),
          fade_start_(fade_start),
          fade_length_(fade_length) {}

    // Runs the chips with the frame's registers up to the step `end`.
    void run_frame(const std::vector<AyFrame>& frame, std::uint64_t end) {
        for (std::size_t c = 0; c < chips_.size(); ++c) chips_[c].write(frame[c]);
        while (steps_ < end) {
            std::uint64_t steady = end - steps_;
            for (const AyChip& chip : chips_) steady = std::min<std::uint64_t>(steady, chip.steady_steps());
            const auto steps = static_cast<std::uint32_t>(steady);
            add_run(steps);
            for (AyChip& chip : chips_) chip.advance(steps);
            steps_ += steps;
        }
    }

    // Pushes silence until the filters have given every sample.
    void flush() {
        for (std::size_t i = 0; i < kTaps; ++i) low_pass_.push(0, 0, 0);
    }

private:
    // `steps` steps of one output.
    void add_run(std::uint32_t steps) {
        float l = 0;
        float r = 0;
        for (const AyChip& chip : chips_) {
            const VoiceLevels levels = chip.output();
            float chip_left = 0;
            float chip_right = 0;
            for (std::size_t v = 0; v < module::kVoices; ++v) {
                chip_left += levels[v] * pan_.left[v];
                chip_right += levels[v] * pan_.right[v];
            }
            l += chip_left * level_;
            r += chip_right * level_;
        }
        std::uint64_t units = std::uint64_t{steps} * kStepUnits;
        while (units > 0) {
            const std::uint64_t room = sample_units_ - filled_;
            if (units < room) {
                filled_ += static_cast<std::uint32_t>(units);
                sum_left_ += l * static_cast<float>(units);
                sum_right_ += r * static_cast<float>(units);
                return;
            }
            const float fade = fade_at(samples_++);
            const auto sample_units = static_cast<float>(sample_units_);
            low_pass_.push((sum_left_ + l * static_cast<float>(room)) / sample_units,
                           (sum_right_ + r * static_cast<float>(room)) / sample_units, fade);
            units -= room;
            filled_ = 0;
            sum_left_ = 0;
            sum_right_ = 0;
        }
    }

    float fade_at(std::size_t sample) const {
        if (sample < fade_start_) return 1;
        if (sample >= fade_start_ + fade_length_) return 0;
        return static_cast<float>(fade_start_ + fade_length_ - sample) / static_cast<float>(fade_length_);
    }

    static constexpr std::uint64_t kStepUnits = std::uint64_t{kClocksPerStep} * kInnerRate;

    std::vector<AyChip> chips_;
    float level_;
    std::uint32_t sample_units_;
    Pan pan_;
    StereoLowPass low_pass_;
    std::uint64_t steps_ = 0;
    std::size_t samples_ = 0;
    std::uint32_t filled_ = 0;  // units of the sample being summed
    float sum_left_ = 0;
    float sum_right_ = 0;
    std::size_t fade_start_;
    std::size_t fade_length_;
};

}  // namespace

Sound render_frames(const std::vector<AyFrame>& frames, StereoLayout layout, const ChipSetup& chip) {
    return render_chips({frames}, layout, chip);
}

Sound render_chips(const std::vector<std::vector<AyFrame>>& played_chips, StereoLayout layout, const ChipSetup& chip) {
    std::vector<std::vector<AyFrame>> chips;
    for (const std::vector<AyFrame>& played : played_chips) chips.push_back(retuned(played, chip.clock));
    const std::size_t played = chips.empty() ? 0 : chips[0].size();
    Sound sound;
    sound.frames = played + kFadeFrames;
    sound.samples.assign(sound.frames * kSamplesPerFrame * 2, 0);
    constexpr std::size_t kInnerPerFrame = kSamplesPerFrame * kOversampling;
    InnerSampler sampler(layout, chip, chips.size(), sound.samples, played * kInnerPerFrame, kFadeFrames * kInnerPerFrame);
    std::vector<AyFrame> last(chips.size());
    for (std::size_t f = 0; f < sound.frames; ++f) {
        for (std::size_t c = 0; c < chips.size(); ++c) {
            if (f < played) {
                last[c] = f < chips[c].size() ? chips[c][f] : AyFrame{};
            } else {
                last[c].envelope_shape = kNoShape;  // the envelope runs on, not restarted
            }
        }
        // Registers are set at the frame's first step: 4433.5 steps a frame on the ZX Spectrum.
        sampler.run_frame(last, (f + 1) * std::uint64_t{chip.clock} / (kClocksPerStep * kFrameRate));
    }
    sampler.flush();
    return sound;
}

Sound render_module(const module::Module& module, StereoLayout layout, const ChipSetup& chip) {
    return render_frames(play_frames(module), layout, chip);
}

}  // namespace quellaro::play
