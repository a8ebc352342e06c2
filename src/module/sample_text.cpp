/*
 * Converts between the fixed 17-character spelling of a sample line and a SampleLine. Reading
 * strips the loop mark, checks the length once and then picks each field by its column; the small
 * helpers rely on that check and test no bounds themselves. The first field that does not fit
 * stops the reading with a reason. Whole samples are built line by line through the same parser,
 * and writing puts the same columns back.
 */
#include "module/sample_text.hpp"

#include <cstdint>

namespace quellaro::module {
namespace {

constexpr std::size_t kLineLength = 17;         // `TnE +004_ +00_ F_`
constexpr std::string_view kLoopMark = " L";
constexpr int kNoiseOffsetRange = 32;           // the offset is 5 bits, two's complement
constexpr int kNoiseOffsetMax = 15;
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A sign and `digits` hex digits at `text[at]`; false when malformed.
bool signed_hex(std::string_view text, std::size_t at, std::size_t digits, int& value) {
    // text[at] to text[at + digits] must exist, which the caller's length check ensures. `value`
    // is written only on success.
    const char sign = text[at];
    if (sign != '+' && sign != '-') return false;
    int magnitude = 0;
    for (std::size_t i = 1; i <= digits; ++i) {
        const int digit = hex_digit(text[at + i]);
        if (digit < 0) return false;
        magnitude = magnitude * 16 + digit;
    }
    value = sign == '-' ? -magnitude : magnitude;
    return true;
}

// `upper` for on, `lower` for off.
bool mask_letter(char c, char upper, bool& on) {
    // 'T' - 'A' + 'a' is 't'. `on` stays untouched when neither case matches.
    if (c != upper && c != upper - 'A' + 'a') return false;
    on = c == upper;
    return true;
}

bool keep_mark(char c, bool& keep) {
    if (c != '_' && c != '^') return false;
    keep = c == '^';
    return true;
}

// Returns false so that a caller can give the reason and leave in one statement.
bool fail(std::string& why, const char* text) {
    why = text;
    return false;
}

void append_signed_hex(std::string& out, int value, int digits) {
    out.push_back(value < 0 ? '-' : '+');
    const int magnitude = value < 0 ? -value : value;
    // Highest digit first: with 3 digits the shifts are 8, 4 and 0, so -4 gives `-004`. Digits
    // above the width are dropped.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHexDigits[(magnitude >> shift) & 0x0F]);
}

}  // namespace

bool parse_sample_line(std::string_view text, SampleLineText& parsed, std::string& why) {
    // Clears what an earlier call left, the loop flag included. After a failure `parsed` may be
    // half filled.
    parsed = SampleLineText{};
    // Only a line of exactly 19 characters ending in ` L` is shortened; other lengths are left for
    // the size check below.
    if (text.size() == kLineLength + kLoopMark.size() && text.substr(kLineLength) == kLoopMark) {
        parsed.loop = true;
        text = text.substr(0, kLineLength);
    }
    if (text.size() != kLineLength) return fail(why, "a sample line is 17 characters, like `TnE +004_ +00_ F_`");
    SampleLine& line = parsed.line;
    if (!mask_letter(text[0], 'T', line.tone) || !mask_letter(text[1], 'N', line.noise) ||
        !mask_letter(text[2], 'E', line.envelope)) {
        return fail(why, "a sample line starts with T or t, N or n, E or e");
    }
    if (text[3] != ' ' || text[9] != ' ' || text[14] != ' ') return fail(why, "a sample line's fields are apart by spaces");
    int tone = 0;
    int noise = 0;
    if (!signed_hex(text, 4, 3, tone) || !keep_mark(text[8], line.keep_tone)) {
        return fail(why, "the tone offset is a sign, three hex digits and _ or ^");
    }
    if (!signed_hex(text, 10, 2, noise) || !keep_mark(text[13], line.keep_noise)) {
        return fail(why, "the noise offset is a sign, two hex digits and _ or ^");
    }
    const int volume = hex_digit(text[15]);
    const char slide = text[16];
    if (volume < 0 || (slide != '_' && slide != '+' && slide != '-')) {
        return fail(why, "the volume is a hex digit and _, + or -");
    }
    // Three hex digits reach at most 4095, so the cast loses nothing.
    line.tone_offset = static_cast<std::int16_t>(tone);
    // Wrapped into 5 bits as the binary module holds it.
    noise = ((noise % kNoiseOffsetRange) + kNoiseOffsetRange) % kNoiseOffsetRange;
    // `%` keeps the sign of a negative number, hence the 32 added above. `+1F` is 31 and becomes
    // -1; `-12` is -18, wraps to 14 and stays 14.
    line.noise_offset = static_cast<std::int8_t>(noise > kNoiseOffsetMax ? noise - kNoiseOffsetRange : noise);
    line.volume = static_cast<std::uint8_t>(volume);
    line.volume_slide = static_cast<std::int8_t>(slide == '+' ? 1 : slide == '-' ? -1 : 0);
    return true;
}

std::optional<SampleLineText> parse_sample_line(std::string_view text) {
    SampleLineText parsed;
    std::string why;
    if (!parse_sample_line(text, parsed, why)) return std::nullopt;
    return parsed;
}

std::string sample_line_text(const SampleLine& line, bool loop) {
    std::string out;
    out.reserve(kLineLength + kLoopMark.size());
    out.push_back(line.tone ? 'T' : 't');
    out.push_back(line.noise ? 'N' : 'n');
    out.push_back(line.envelope ? 'E' : 'e');
    out.push_back(' ');
    append_signed_hex(out, line.tone_offset, 3);
    out.push_back(line.keep_tone ? '^' : '_');
    out.push_back(' ');
    // A parsed offset lies in -16 to 15, so a line read with `+1F` is written back with `-01`.
    append_signed_hex(out, line.noise_offset, 2);
    out.push_back(line.keep_noise ? '^' : '_');
    out.push_back(' ');
    out.push_back(kHexDigits[line.volume & 0x0F]);
    out.push_back(line.volume_slide > 0 ? '+' : line.volume_slide < 0 ? '-' : '_');
    if (loop) out.append(kLoopMark);
    return out;
}

std::optional<Sample> parse_sample(const std::vector<std::string_view>& lines) {
    // Too many lines refuse the sample here instead of cutting it short.
    if (lines.empty() || lines.size() > kMaxSampleLines) return std::nullopt;
    Sample sample;
    for (std::string_view text : lines) {
        const std::optional<SampleLineText> read = parse_sample_line(text);
        if (!read) return std::nullopt;
        // The count before the push is this line's own index. With several marks the last one
        // wins.
        if (read->loop) sample.loop = sample.lines.size();
        sample.lines.push_back(read->line);
    }
    return sample;
}

}  // namespace quellaro::module
