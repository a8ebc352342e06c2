// The sound of a module: the chip fed one frame of registers every 50th of a
// second, its three voices placed left, centre and right, brought to 44,100
// 16-bit stereo samples a second with a low-pass filter against aliasing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/module.hpp"
#include "play/ay_frame.hpp"
#include "play/chip_setup.hpp"

namespace quellaro::play {

constexpr std::uint32_t kSampleRate = 44100;
constexpr std::uint32_t kFrameRate = 50;
constexpr std::uint32_t kSamplesPerFrame = kSampleRate / kFrameRate;  // 882
constexpr std::size_t kFadeFrames = 25;  // the last registers sound on, fading out, for half a second

// Where each voice sounds: abc is voice 1 left, 2 centre, 3 right (the ZX
// Spectrum's common AY layout); acb puts voice 3 in the centre.
enum class StereoLayout { abc, acb, mono };

struct Sound {
    std::vector<std::int16_t> samples;  // left, right, left, right, ...
    std::size_t frames = 0;             // 50 Hz frames, the fade included: samples.size() == frames * 882 * 2
};

// The frames as sound, then kFadeFrames more of the last one, fading to
// silence, on the chip and at the clock of `chip` (the frames retuned to it).
Sound render_frames(const std::vector<AyFrame>& frames, StereoLayout layout, const ChipSetup& chip = {});

// The frames of each chip played together, each chip through the layout at
// half level when there are two (as ZXTune mixes a TurboSound pair); the
// first chip's frames give the length.
Sound render_chips(const std::vector<std::vector<AyFrame>>& chips, StereoLayout layout, const ChipSetup& chip = {});

// The module played once through its play order.
Sound render_module(const module::Module& module, StereoLayout layout, const ChipSetup& chip = {});

}  // namespace quellaro::play
