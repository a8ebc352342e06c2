#include <cstddef>
#include <cstdint>

#include "play/register_forms.hpp"

namespace quellaro::play {
namespace {

// PSG: a 16-byte header, `PSG` 0x1A and zeros; then each frame starts with
// 0xFF, followed by its (register, value) pairs; 0xFE n stands for 4 × n
// frames with no writes; 0xFD ends the music.
constexpr std::string_view kPsgMagic = "PSG\x1A";
constexpr std::size_t kPsgHeaderSize = 16;
constexpr std::uint8_t kFrameStart = 0xFF;
constexpr std::uint8_t kSkipFours = 0xFE;
constexpr std::uint8_t kMusicEnd = 0xFD;
constexpr std::size_t kFramesPerSkip = 4;
constexpr std::size_t kMostSkips = 0xFF;

// `count` frames with no writes.
void append_empty_frames(std::string& out, std::size_t count) {
    for (std::size_t fours = count / kFramesPerSkip; fours > 0;) {
        const std::size_t skip = fours < kMostSkips ? fours : kMostSkips;
        out.push_back(static_cast<char>(kSkipFours));
        out.push_back(static_cast<char>(skip));
        fours -= skip;
    }
    out.append(count % kFramesPerSkip, static_cast<char>(kFrameStart));
}

}  // namespace

LogBytes psg_bytes(const RegisterLog& log) {
    if (log.chips.size() != 1) return {{}, "a .psg holds one AY chip; a TurboSound module has two (VGM holds both)"};
    std::string out(kPsgMagic);
    out.resize(kPsgHeaderSize, '\0');
    RegisterChanges changes;
    std::size_t empty = 0;  // frames with no writes, not yet written
    for (std::size_t f = 0; f < log.frames(); ++f) {
        const std::vector<RegisterWrite> writes = changes.next(log.chips[0][f], f == 0);
        if (writes.empty()) {
            ++empty;
            continue;
        }
        append_empty_frames(out, empty);
        empty = 0;
        out.push_back(static_cast<char>(kFrameStart));
        for (const RegisterWrite& w : writes) {
            out.push_back(static_cast<char>(w.reg));
            out.push_back(static_cast<char>(w.value));
        }
    }
    append_empty_frames(out, empty);
    out.push_back(static_cast<char>(kMusicEnd));
    return {std::move(out), {}};
}

}  // namespace quellaro::play
