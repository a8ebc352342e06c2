#include "module/sample_text.hpp"

#include <cstdint>

namespace quellaro::module {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kLoopMark = " L";
constexpr std::size_t kLineWidth = 17;  // "TnE +004_ +00_ F_"
constexpr int kMaxToneOffset = 0xFFF;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A signed hex number: a sign, then `digits` hex digits.
std::optional<int> signed_hex(std::string_view text) {
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    int value = 0;
    for (char c : text.substr(1)) {
        const int digit = hex_value(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + digit;
    }
    return text[0] == '-' ? -value : value;
}

// A mask letter: `upper` for on, its lower case for off.
std::optional<bool> mask_letter(char c, char upper) {
    if (c == upper) return true;
    if (c == upper - 'A' + 'a') return false;
    return std::nullopt;
}

std::optional<bool> keep_mark(char c) {
    if (c == '^') return true;
    if (c == '_') return false;
    return std::nullopt;
}

void append_signed_hex(std::string& out, int value, int digits) {
    out.push_back(value < 0 ? '-' : '+');
    const int magnitude = value < 0 ? -value : value;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHexDigits[(magnitude >> shift) & 0x0F]);
}

}  // namespace

std::optional<SampleTextLine> parse_sample_line(std::string_view text) {
    if (text.size() != kLineWidth && !(text.size() == kLineWidth + kLoopMark.size() && text.substr(kLineWidth) == kLoopMark)) {
        return std::nullopt;
    }
    const auto tone = mask_letter(text[0], 'T');
    const auto noise = mask_letter(text[1], 'N');
    const auto envelope = mask_letter(text[2], 'E');
    const auto tone_offset = signed_hex(text.substr(4, 4));
    const auto keep_tone = keep_mark(text[8]);
    const auto noise_offset = signed_hex(text.substr(10, 3));
    const auto keep_noise = keep_mark(text[13]);
    const int volume = hex_value(text[15]);
    const char slide = text[16];
    if (!tone || !noise || !envelope || !tone_offset || !keep_tone || !noise_offset || !keep_noise || volume < 0 ||
        text[3] != ' ' || text[9] != ' ' || text[14] != ' ' || (slide != '_' && slide != '+' && slide != '-')) {
        return std::nullopt;
    }
    // Noise offsets are 5-bit: -16 to +15.
    if (*tone_offset < -kMaxToneOffset || *tone_offset > kMaxToneOffset || *noise_offset < -16 || *noise_offset > 15) {
        return std::nullopt;
    }
    SampleTextLine read;
    read.line.tone = *tone;
    read.line.noise = *noise;
    read.line.envelope = *envelope;
    read.line.tone_offset = static_cast<std::int16_t>(*tone_offset);
    read.line.keep_tone = *keep_tone;
    read.line.noise_offset = static_cast<std::int8_t>(*noise_offset);
    read.line.keep_noise = *keep_noise;
    read.line.volume = static_cast<std::uint8_t>(volume);
    read.line.volume_slide = slide == '+' ? 1 : slide == '-' ? -1 : 0;
    read.loop = text.size() > kLineWidth;
    return read;
}

std::string sample_line_text(const SampleLine& line, bool loop) {
    std::string out;
    out.reserve(kLineWidth + kLoopMark.size());
    out.push_back(line.tone ? 'T' : 't');
    out.push_back(line.noise ? 'N' : 'n');
    out.push_back(line.envelope ? 'E' : 'e');
    out.push_back(' ');
    append_signed_hex(out, line.tone_offset, 3);
    out.push_back(line.keep_tone ? '^' : '_');
    out.push_back(' ');
    append_signed_hex(out, line.noise_offset, 2);
    out.push_back(line.keep_noise ? '^' : '_');
    out.push_back(' ');
    out.push_back(kHexDigits[line.volume & 0x0F]);
    out.push_back(line.volume_slide > 0 ? '+' : line.volume_slide < 0 ? '-' : '_');
    if (loop) out.append(kLoopMark);
    return out;
}

std::optional<Sample> parse_sample(const std::vector<std::string_view>& lines) {
    if (lines.empty() || lines.size() > kMaxSampleLines) return std::nullopt;
    Sample sample;
    for (std::string_view text : lines) {
        const std::optional<SampleTextLine> read = parse_sample_line(text);
        if (!read) return std::nullopt;
        if (read->loop) sample.loop = sample.lines.size();
        sample.lines.push_back(read->line);
    }
    return sample;
}

}  // namespace quellaro::module
