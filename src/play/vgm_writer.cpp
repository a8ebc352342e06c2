#include <cstddef>
#include <cstdint>

#include "play/register_forms.hpp"
#include "play/sound_render.hpp"

namespace quellaro::play {
namespace {

// VGM 1.71: a 256-byte header, the commands, then the GD3 tag. Offsets in
// the header count from the field that holds them.
constexpr std::string_view kVgmMagic = "Vgm ";
constexpr std::uint32_t kVgmVersion = 0x171;
constexpr std::size_t kHeaderSize = 0x100;
constexpr std::size_t kEofOffset = 0x04;
constexpr std::size_t kVersionOffset = 0x08;
constexpr std::size_t kGd3Offset = 0x14;
constexpr std::size_t kTotalSamplesOffset = 0x18;
constexpr std::size_t kLoopOffset = 0x1C;
constexpr std::size_t kLoopSamplesOffset = 0x20;
constexpr std::size_t kRateOffset = 0x24;
constexpr std::size_t kDataOffset = 0x34;
constexpr std::size_t kAyClockOffset = 0x74;
constexpr std::size_t kAyTypeOffset = 0x78;
constexpr std::size_t kAyFlagsOffset = 0x79;
constexpr std::uint8_t kAy8910 = 0x00;
constexpr std::uint8_t kYm2149 = 0x10;
constexpr std::uint8_t kLegacyOutput = 0x01;
constexpr std::uint32_t kDualChip = 1U << 30;   // in the clock: a second chip of the same kind
constexpr std::uint8_t kSecondChip = 0x80;      // in a write's register byte

constexpr std::uint8_t kAyWrite = 0xA0;
constexpr std::uint8_t kWait = 0x61;            // then 16 bits of samples
constexpr std::uint8_t kWaitFrame = 0x63;       // 882 samples: one 50 Hz frame
constexpr std::uint8_t kEnd = 0x66;
// The longest wait of whole frames a 16-bit count holds: 74 frames.
constexpr std::uint32_t kLongestWait = 0xFFFF / kSamplesPerFrame * kSamplesPerFrame;

constexpr std::string_view kGd3Magic = "Gd3 ";
constexpr std::uint32_t kGd3Version = 0x100;

void put_le(std::string& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

void append_le(std::string& out, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The commands: each frame's writes, then the frame's wait; waits of frames
// with no writes join into one.
class VgmCommands {
public:
    explicit VgmCommands(std::string& out) : out_(out) {}

    void write(std::size_t chip, const RegisterWrite& w) {
        flush_wait();
        out_.push_back(static_cast<char>(kAyWrite));
        out_.push_back(static_cast<char>(w.reg | (chip == 0 ? 0 : kSecondChip)));
        out_.push_back(static_cast<char>(w.value));
    }
    void wait_frame() { pending_ += kSamplesPerFrame; }

    void flush_wait() {
        if (pending_ == kSamplesPerFrame) {
            out_.push_back(static_cast<char>(kWaitFrame));
        } else {
            for (std::uint32_t left = pending_; left > 0;) {
                const std::uint32_t wait = left < kLongestWait ? left : kLongestWait;
                out_.push_back(static_cast<char>(kWait));
                append_le(out_, wait, 2);
                left -= wait;
            }
        }
        pending_ = 0;
    }

private:
    std::string& out_;
    std::uint32_t pending_ = 0;
};

// Text as UTF-16 little-endian code units, ending in a zero one; the bytes
// above 0x7F are read as Latin-1.
void append_utf16(std::string& out, std::string_view text) {
    for (char c : text) append_le(out, static_cast<unsigned char>(c), 2);
    append_le(out, 0, 2);
}

// The GD3 tag: track, game, system and author, each in English and Japanese
// (the Japanese left empty), the date, who converted it, notes.
std::string gd3_tag(const LogTags& tags) {
    std::string body;
    for (std::string_view text : {std::string_view(tags.title), std::string_view(), std::string_view(tags.game),
                                  std::string_view(), std::string_view(tags.system), std::string_view(),
                                  std::string_view(tags.author), std::string_view(), std::string_view(),
                                  std::string_view("Quellaro"), std::string_view(tags.comment)}) {
        append_utf16(body, text);
    }
    std::string tag(kGd3Magic);
    append_le(tag, kGd3Version, 4);
    append_le(tag, static_cast<std::uint32_t>(body.size()), 4);
    return tag + body;
}

std::string vgm_header(const RegisterLog& log) {
    std::string header(kHeaderSize, '\0');
    header.replace(0, kVgmMagic.size(), kVgmMagic);
    put_le(header, kVersionOffset, kVgmVersion);
    put_le(header, kTotalSamplesOffset, static_cast<std::uint32_t>(log.frames() * kSamplesPerFrame));
    put_le(header, kRateOffset, kFrameRate);
    put_le(header, kDataOffset, static_cast<std::uint32_t>(kHeaderSize - kDataOffset));
    put_le(header, kAyClockOffset, log.chip.clock | (log.chips.size() > 1 ? kDualChip : 0));
    header[kAyTypeOffset] = static_cast<char>(log.chip.model == ChipModel::ym ? kYm2149 : kAy8910);
    header[kAyFlagsOffset] = static_cast<char>(kLegacyOutput);
    return header;
}

}  // namespace

LogBytes vgm_bytes(const RegisterLog& log, const LogTags& tags) {
    if (log.chips.size() > 2) return {{}, "VGM holds at most two AY chips"};
    std::string out = vgm_header(log);
    VgmCommands commands(out);
    std::vector<RegisterChanges> changes(log.chips.size());
    for (std::size_t f = 0; f < log.frames(); ++f) {
        const bool loop_starts = log.loop_frame == f;
        if (loop_starts) {
            commands.flush_wait();
            put_le(out, kLoopOffset, static_cast<std::uint32_t>(out.size() - kLoopOffset));
            put_le(out, kLoopSamplesOffset, static_cast<std::uint32_t>((log.frames() - f) * kSamplesPerFrame));
        }
        for (std::size_t c = 0; c < log.chips.size(); ++c) {
            // Every register at the start, and where the loop comes back from another frame.
            for (const RegisterWrite& w : changes[c].next(log.chips[c][f], f == 0 || loop_starts)) commands.write(c, w);
        }
        commands.wait_frame();
    }
    commands.flush_wait();
    out.push_back(static_cast<char>(kEnd));
    put_le(out, kGd3Offset, static_cast<std::uint32_t>(out.size() - kGd3Offset));
    out += gd3_tag(tags);
    put_le(out, kEofOffset, static_cast<std::uint32_t>(out.size() - kEofOffset));
    return {std::move(out), {}};
}

std::string machine_of(const ChipSetup& chip) {
    switch (chip.clock) {
        case kChipClock: return "ZX Spectrum";
        case kPentagonClock: return "Pentagon";
        case kAtariClock: return "Atari ST";
        case kCpcClock: return "Amstrad CPC";
        case kMsxClock: return "MSX";
        default: return chip.model == ChipModel::ym ? "YM2149" : "AY-3-8910";
    }
}

}  // namespace quellaro::play
