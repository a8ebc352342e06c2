#include "play/sound_render.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "play/ay_chip.hpp"
#include "play/module_player.hpp"

namespace quellaro::play {
namespace {

// How the band is limited. The chip runs at 221,675 steps a second. Each
// step's output is added, weighted by the part of it that falls in each
// sample, into samples at twice the output rate (a box filter over the
// steps: exact area, no step dropped). A windowed-sinc low-pass at 20 kHz
// then keeps every second of them, so the harmonics of a high note above
// 22 kHz are filtered out instead of folding down into audible tones.
constexpr std::uint32_t kOversampling = 2;
constexpr std::uint32_t kInnerRate = kSampleRate * kOversampling;  // 88,200
constexpr std::size_t kTaps = 47;
constexpr double kCutoff = 20000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr float kDcPole = 0.9985F;   // a high-pass near 10 Hz: the chip's output never goes below zero
constexpr float kGain = 0.55F;       // three voices at full level stay inside 16 bits
constexpr float kFullScale = 32767.0F;

using Taps = std::array<float, kTaps>;

Taps low_pass_taps() {
    Taps taps{};
    double sum = 0;
    const double centre = (kTaps - 1) / 2.0;
    for (std::size_t i = 0; i < kTaps; ++i) {
        const double x = static_cast<double>(i) - centre;
        const double sinc = x == 0 ? 1.0 : std::sin(2 * kPi * kCutoff / kInnerRate * x) / (kPi * x) * kInnerRate /
                                               (2 * kCutoff);
        const double blackman = 0.42 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / (kTaps - 1)) +
                                0.08 * std::cos(4 * kPi * static_cast<double>(i) / (kTaps - 1));
        taps[i] = static_cast<float>(sinc * blackman);
        sum += sinc * blackman;
    }
    for (float& tap : taps) tap = static_cast<float>(tap / sum);
    return taps;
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

// The low-pass at kInnerRate, keeping every second sample: a ring of the
// last kTaps samples, stored twice so that the window is always contiguous.
class HalfRateLowPass {
public:
    // Takes the next sample; true with `out` set when an output sample is due.
    bool push(float sample, float& out) {
        static const Taps taps = low_pass_taps();
        ring_[next_] = sample;
        ring_[next_ + kTaps] = sample;
        next_ = (next_ + 1) % kTaps;
        // The window's centre lags kTaps / 2 samples behind the newest.
        if (skip_ > 0) {
            --skip_;
            return false;
        }
        due_ = !due_;
        if (!due_) return false;
        float value = 0;
        const float* window = &ring_[next_];
        for (std::size_t t = 0; t < kTaps; ++t) value += taps[t] * window[t];
        out = value;
        return true;
    }

private:
    std::array<float, 2 * kTaps> ring_{};
    std::size_t next_ = 0;
    std::size_t skip_ = kTaps / 2;
    bool due_ = false;
};

// One side's output: low-passed, without the chip's offset, faded, 16-bit.
class OutputSide {
public:
    OutputSide(std::vector<std::int16_t>& out, std::size_t side) : out_(out), next_(side) {}

    void push(float sample, float fade) {
        float value = 0;
        if (!low_pass_.push(sample, value)) return;
        const float filtered = value - previous_in_ + kDcPole * previous_out_;
        previous_in_ = value;
        previous_out_ = filtered;
        const float scaled = std::clamp(filtered * kGain * fade * kFullScale, -kFullScale, kFullScale);
        if (next_ < out_.size()) out_[next_] = static_cast<std::int16_t>(std::lround(scaled));
        next_ += 2;
    }

private:
    std::vector<std::int16_t>& out_;
    std::size_t next_;
    HalfRateLowPass low_pass_;
    float previous_in_ = 0;
    float previous_out_ = 0;
};

// The chip's steps, box-filtered into samples at kInnerRate, left and right apart.
class InnerSampler {
public:
    InnerSampler(StereoLayout layout, std::vector<std::int16_t>& out)
        : pan_(pan_of(layout)), left_(out, 0), right_(out, 1) {}

    // Runs the chip with the frame's registers for one frame's samples.
    void run_frame(const AyFrame& frame, float fade_from, float fade_to) {
        chip_.write(frame);
        constexpr std::size_t kPerFrame = kSamplesPerFrame * kOversampling;
        fade_ = fade_from;
        fade_step_ = (fade_to - fade_from) / kPerFrame;
        const std::size_t end = samples_ + kPerFrame;
        while (samples_ < end) add_step();
    }

    // Pushes silence until the filters have given every sample.
    void flush() {
        for (std::size_t i = 0; i < kTaps; ++i) {
            left_.push(0, 0);
            right_.push(0, 0);
        }
    }

private:
    // One chip step lasts kInnerRate units of time, one sample kChipStepRate.
    void add_step() {
        const VoiceLevels levels = chip_.step();
        float l = 0;
        float r = 0;
        for (std::size_t v = 0; v < module::kVoices; ++v) {
            l += levels[v] * pan_.left[v];
            r += levels[v] * pan_.right[v];
        }
        const std::uint32_t left_in_sample = kChipStepRate - filled_;
        if (left_in_sample > kInnerRate) {
            filled_ += kInnerRate;
            sum_left_ += l * kInnerRate;
            sum_right_ += r * kInnerRate;
            return;
        }
        // The step ends this sample and starts the next.
        left_.push((sum_left_ + l * static_cast<float>(left_in_sample)) / kChipStepRate, fade_);
        right_.push((sum_right_ + r * static_cast<float>(left_in_sample)) / kChipStepRate, fade_);
        fade_ += fade_step_;
        ++samples_;
        filled_ = kInnerRate - left_in_sample;
        sum_left_ = l * static_cast<float>(filled_);
        sum_right_ = r * static_cast<float>(filled_);
    }

    AyChip chip_;
    Pan pan_;
    OutputSide left_;
    OutputSide right_;
    std::size_t samples_ = 0;
    std::uint32_t filled_ = 0;  // of the sample being summed, in units of 1 / (kInnerRate × kChipStepRate) s
    float sum_left_ = 0;
    float sum_right_ = 0;
    float fade_ = 1;
    float fade_step_ = 0;
};

}  // namespace

Sound render_frames(const std::vector<AyFrame>& frames, StereoLayout layout) {
    Sound sound;
    sound.frames = frames.size() + kFadeFrames;
    sound.samples.assign(sound.frames * kSamplesPerFrame * 2, 0);
    InnerSampler sampler(layout, sound.samples);
    AyFrame last;
    for (std::size_t f = 0; f < sound.frames; ++f) {
        float fade_from = 1;
        float fade_to = 1;
        if (f < frames.size()) {
            last = frames[f];
        } else {
            last.envelope_shape = kNoShape;  // the envelope runs on, not restarted
            fade_from = static_cast<float>(sound.frames - f) / kFadeFrames;
            fade_to = static_cast<float>(sound.frames - f - 1) / kFadeFrames;
        }
        sampler.run_frame(last, fade_from, fade_to);
    }
    sampler.flush();
    return sound;
}

Sound render_module(const module::Module& module, StereoLayout layout) {
    return render_frames(play_frames(module), layout);
}

}  // namespace quellaro::play
