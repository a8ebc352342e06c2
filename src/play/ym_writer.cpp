#include <cstddef>
#include <cstdint>

#include "play/register_forms.hpp"
#include "play/sound_render.hpp"

namespace quellaro::play {
namespace {

// YM6, not packed: `YM6!LeOnArD!`, then big-endian fields: the frame count,
// the song's attributes (bit 0: the registers interleaved), the digidrum
// count, the chip's clock, the frame rate, the loop frame and the size of
// extra data; the song's name, author and a comment, each ending in a zero
// byte; all frames of R0, then all of R1, ... up to R15; and `End!`.
constexpr std::string_view kYmMagic = "YM6!LeOnArD!";
constexpr std::string_view kYmEnd = "End!";
constexpr std::uint32_t kInterleaved = 0x01;
constexpr std::uint16_t kNoDigidrums = 0;
constexpr std::uint16_t kNoExtraData = 0;

void append_be(std::string& out, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = bytes; i > 0; --i) out.push_back(static_cast<char>(value >> (8 * (i - 1)) & 0xFF));
}

void append_text(std::string& out, std::string_view text) {
    out.append(text);
    out.push_back('\0');
}

}  // namespace

LogBytes ym_bytes(const RegisterLog& log, const LogTags& tags) {
    if (log.chips.size() != 1) return {{}, "a .ym holds one chip; a TurboSound module has two (VGM holds both)"};
    const std::vector<ChipRegisters>& frames = log.chips[0];
    std::string out(kYmMagic);
    append_be(out, static_cast<std::uint32_t>(frames.size()), 4);
    append_be(out, kInterleaved, 4);
    append_be(out, kNoDigidrums, 2);
    append_be(out, log.chip.clock, 4);
    append_be(out, kFrameRate, 2);
    append_be(out, static_cast<std::uint32_t>(log.loop_frame.value_or(0)), 4);
    append_be(out, kNoExtraData, 2);
    append_text(out, tags.title);
    append_text(out, tags.author);
    append_text(out, tags.comment);
    out.reserve(out.size() + kRegisters * frames.size() + kYmEnd.size());
    // R13 is 0xFF in a frame that does not write it, as the format has it.
    for (std::size_t r = 0; r < kRegisters; ++r) {
        for (const ChipRegisters& frame : frames) out.push_back(static_cast<char>(frame[r]));
    }
    out.append(kYmEnd);
    return {std::move(out), {}};
}

}  // namespace quellaro::play
