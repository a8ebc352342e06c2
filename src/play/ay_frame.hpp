// What the module player tells the sound chip in one 50 Hz frame: the
// registers it sets, in the chip's own terms.
#pragma once

#include <array>
#include <cstdint>

#include "module/module.hpp"

namespace quellaro::play {

constexpr std::uint8_t kEnvelopeFollowed = 0x10;  // bit 4 of a volume register: the voice follows the envelope
constexpr std::uint8_t kVolumeBits = 0x0F;
constexpr std::uint8_t kNoShape = 0xFF;           // the envelope shape register is not written this frame
constexpr std::uint16_t kTonePeriodMask = 0x0FFF;
constexpr std::uint8_t kNoisePeriodMask = 0x1F;

struct AyFrame {
    std::array<std::uint16_t, module::kVoices> tone{};    // 12-bit periods
    std::uint8_t noise = 0;                               // 5-bit period
    std::uint8_t mixer = 0;                               // bits 0-2 tone off, 3-5 noise off, voice A first
    std::array<std::uint8_t, module::kVoices> volume{};   // 0-15, or'ed with kEnvelopeFollowed
    std::uint16_t envelope_period = 0;
    std::uint8_t envelope_shape = kNoShape;               // 0-15 when written: the envelope restarts

    friend bool operator==(const AyFrame& a, const AyFrame& b) {
        return a.tone == b.tone && a.noise == b.noise && a.mixer == b.mixer && a.volume == b.volume &&
               a.envelope_period == b.envelope_period && a.envelope_shape == b.envelope_shape;
    }
};

}  // namespace quellaro::play
