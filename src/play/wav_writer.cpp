/*
 * Builds a whole WAV file in memory, header first and samples after, and recognises such a file by
 * its opening tags.
 */
#include "play/wav_writer.hpp"

namespace quellaro::play {
namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint32_t kFormatChunkSize = 16;
// The 44 header bytes less the RIFF tag and the size field itself, 4 bytes each.
constexpr std::uint32_t kRiffOverhead = 36;  // what the RIFF size counts besides the samples

void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

std::string wav_bytes(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    // The format holds sizes in 32 bits, so the sample bytes plus 36 must fit in them.
    const auto data_size = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
    // Bytes for one left and right pair: 2 * 16 / 8 = 4, which makes 176,400 bytes a second at
    // 44,100.
    const std::uint16_t block = kWavChannels * kBitsPerSample / 8;
    std::string out;
    out.reserve(kWavHeaderSize + data_size);
    out += "RIFF";
    put_u32(out, kRiffOverhead + data_size);
    out += "WAVEfmt ";
    put_u32(out, kFormatChunkSize);
    put_u16(out, kPcm);
    put_u16(out, kWavChannels);
    put_u32(out, rate);
    put_u32(out, rate * block);
    put_u16(out, block);
    put_u16(out, kBitsPerSample);
    out += "data";
    put_u32(out, data_size);
    // The header is complete here; growing the string to its final size lets the loop store bytes
    // by index.
    out.resize(kWavHeaderSize + data_size);
    std::size_t at = kWavHeaderSize;
    for (const std::int16_t sample : samples) {
        // Unsigned, so the shift brings in no sign bits: -2 is 0xFFFE, written FE FF.
        const auto bits = static_cast<std::uint16_t>(sample);
        out[at++] = static_cast<char>(bits & 0xFF);
        out[at++] = static_cast<char>(bits >> 8);
    }
    return out;
}

bool looks_like_wav(std::string_view bytes) {
    // The length is tested first, as substr throws when it starts past the end. The size between
    // the tags is not compared.
    return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

}  // namespace quellaro::play
