// The WAV file: a RIFF header and 16-bit PCM samples, every byte written
// little-endian as the format fixes it, whatever the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellaro::play {

constexpr std::uint16_t kWavChannels = 2;
constexpr std::size_t kWavHeaderSize = 44;

// The whole file of interleaved stereo samples at `rate` samples a second.
std::string wav_bytes(const std::vector<std::int16_t>& samples, std::uint32_t rate);

// The bytes start as a WAV file does: `RIFF`, a size, `WAVE`.
bool looks_like_wav(std::string_view bytes);

}  // namespace quellaro::play
