// The register forms read back by readers of their own: VGM's header fields
// and timing, PSG's frame markers, YM6's interleaving; each gives back the
// registers of every frame, R13 where the player writes it. Two chips go
// into a VGM and are refused by the forms of one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "play/register_forms.hpp"
#include "play/register_log.hpp"

namespace quellaro::play {
namespace {

using Frames = std::vector<ChipRegisters>;

std::uint32_t le_at(const std::string& bytes, std::size_t at, std::size_t size = 4) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= std::uint32_t{static_cast<std::uint8_t>(bytes.at(at + i))} << (8 * i);
    }
    return value;
}

std::uint32_t be_at(const std::string& bytes, std::size_t at, std::size_t size = 4) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

std::uint8_t byte_at(const std::string& bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes.at(at)); }

// A frame's registers as the chip holds them: the last values written, R13
// only in a frame that writes it.
class ChipState {
public:
    void write(std::uint8_t reg, std::uint8_t value) { now_.at(reg) = value; }
    ChipRegisters end_frame() {
        const ChipRegisters frame = now_;
        now_[kShapeRegister] = kShapeNotWritten;
        return frame;
    }

private:
    ChipRegisters now_ = [] {
        ChipRegisters r{};
        r[kShapeRegister] = kShapeNotWritten;
        return r;
    }();
};

struct VgmRead {
    std::vector<Frames> chips{2};
    std::uint32_t samples = 0;        // waited, in all
    std::size_t loop_at = 0;          // the byte the loop offset points at
    std::size_t loop_frame = 0;       // the frame starting there
    std::size_t one_frame_waits = 0;  // commands 0x63
    std::size_t long_waits = 0;       // commands 0x61
    std::size_t writes = 0;
};

// Frames start every 882 samples; a wait that is not whole frames fails.
VgmRead read_vgm(const std::string& vgm) {
    VgmRead read;
    std::vector<ChipState> state(2);
    std::size_t at = 0x34 + le_at(vgm, 0x34);
    read.loop_at = le_at(vgm, 0x1C) == 0 ? 0 : 0x1C + le_at(vgm, 0x1C);
    const auto wait = [&](std::uint32_t samples) {
        EXPECT_EQ(samples % 882, 0U);
        for (std::uint32_t f = 0; f < samples / 882; ++f) {
            for (std::size_t c = 0; c < 2; ++c) read.chips[c].push_back(state[c].end_frame());
        }
        read.samples += samples;
    };
    while (at < vgm.size() && byte_at(vgm, at) != 0x66) {
        if (at == read.loop_at) read.loop_frame = read.chips[0].size();
        const std::uint8_t command = byte_at(vgm, at);
        if (command == 0xA0) {
            const std::uint8_t reg = byte_at(vgm, at + 1);
            state[reg >> 7].write(reg & 0x7F, byte_at(vgm, at + 2));
            ++read.writes;
            at += 3;
        } else if (command == 0x63) {
            wait(882);
            ++read.one_frame_waits;
            at += 1;
        } else if (command == 0x61) {
            wait(le_at(vgm, at + 1, 2));
            ++read.long_waits;
            at += 3;
        } else {
            ADD_FAILURE() << "command " << int{command} << " at " << at;
            break;
        }
    }
    return read;
}

struct PsgRead {
    Frames frames;
    std::size_t skips = 0;  // 0xFE markers
    bool ended = false;     // by 0xFD
};

// Each 0xFF starts a frame, 0xFE n starts 4n of them.
PsgRead read_psg(const std::string& psg) {
    PsgRead read;
    ChipState state;
    bool started = false;
    for (std::size_t at = 16; at < psg.size();) {
        const std::uint8_t b = byte_at(psg, at);
        if (b == 0xFD) {
            read.ended = at + 1 == psg.size();
            break;
        }
        if (b == 0xFF || b == 0xFE) {
            const std::size_t count = b == 0xFF ? 1 : 4 * byte_at(psg, at + 1);
            for (std::size_t i = 0; i < count; ++i) {
                if (started) read.frames.push_back(state.end_frame());
                started = true;
            }
            read.skips += b == 0xFE;
            at += b == 0xFF ? 1 : 2;
            continue;
        }
        EXPECT_TRUE(started) << "a write before the first frame";
        state.write(b, byte_at(psg, at + 1));
        at += 2;
    }
    if (started) read.frames.push_back(state.end_frame());
    return read;
}

ChipRegisters regs(std::uint16_t tone_a, std::uint8_t volume_a, std::uint8_t shape = kShapeNotWritten) {
    AyFrame frame;
    frame.tone = {tone_a, 0x123, 0xFFF};
    frame.volume = {volume_a, 0x10, 0};
    frame.mixer = 0x38;
    frame.noise = 7;
    frame.envelope_period = 0x1234;
    frame.envelope_shape = shape;
    return registers_of(frame);
}

RegisterLog log_of(std::vector<Frames> chips, std::optional<std::size_t> loop, ChipModel model = ChipModel::ay,
                   std::uint32_t clock = kChipClock) {
    RegisterLog log;
    log.chips = std::move(chips);
    log.loop_frame = loop;
    log.chip = {model, clock};
    return log;
}

// Changes, runs of frames with none (1, 4, 9 and 80 frames), and the same
// envelope shape written twice.
Frames song() {
    Frames frames;
    frames.push_back(regs(0x2A5, 15, 8));
    frames.push_back(regs(0x2A5, 14));
    frames.push_back(regs(0x2A5, 14));
    for (int i = 0; i < 4; ++i) frames.push_back(regs(0x150, 13));
    frames.push_back(regs(0x150, 13, 8));
    frames.push_back(regs(0x150, 13, 8));
    for (int i = 0; i < 10; ++i) frames.push_back(regs(0x0A8, 12));
    for (int i = 0; i < 81; ++i) frames.push_back(regs(0x054, 12));
    return frames;
}

TEST(RegisterLog, FrameRegistersFollowTheChipsLayout) {
    const ChipRegisters r = regs(0xABC, 0x1F, 14);
    const ChipRegisters expected = {0xBC, 0x0A, 0x23, 0x01, 0xFF, 0x0F, 7, 0x38, 0x1F, 0x10, 0, 0x34, 0x12, 14, 0, 0};
    EXPECT_EQ(r, expected);
}

TEST(Vgm, HeaderFields) {
    for (const auto& [model, type] : {std::pair{ChipModel::ay, 0x00}, std::pair{ChipModel::ym, 0x10}}) {
        const LogBytes vgm = vgm_bytes(log_of({song()}, 3, model, kAtariClock), {"Tune", "Me", "tune", "Atari ST", ""});
        ASSERT_TRUE(vgm.ok());
        const std::string& b = vgm.bytes;
        EXPECT_EQ(b.substr(0, 4), "Vgm ");
        EXPECT_EQ(le_at(b, 0x04), b.size() - 4);
        EXPECT_EQ(le_at(b, 0x08), 0x171U);
        EXPECT_EQ(le_at(b, 0x18), song().size() * 882);
        EXPECT_EQ(le_at(b, 0x20), (song().size() - 3) * 882);  // from the loop's frame to the end
        EXPECT_EQ(0x34 + le_at(b, 0x34), 0x100U);
        EXPECT_EQ(le_at(b, 0x74), kAtariClock);
        EXPECT_EQ(byte_at(b, 0x78), type);
        const std::size_t gd3 = 0x14 + le_at(b, 0x14);
        EXPECT_EQ(b.substr(gd3, 4), "Gd3 ");
        EXPECT_EQ(le_at(b, gd3 + 4), 0x100U);
        EXPECT_EQ(gd3 + 12 + le_at(b, gd3 + 8), b.size());
        EXPECT_EQ(b.substr(gd3 + 12, 10), std::string("T\0u\0n\0e\0\0\0", 10));  // the track's name first
        EXPECT_EQ(byte_at(b, gd3 - 1), 0x66);  // the commands end before the tag
    }
}

TEST(Vgm, TimingGivesEachFrameItsRegistersAndTheLoopItsFirstFrame) {
    const Frames frames = song();
    const LogBytes vgm = vgm_bytes(log_of({frames}, 8, ChipModel::ay), {});
    const VgmRead read = read_vgm(vgm.bytes);
    EXPECT_EQ(read.chips[0], frames);
    EXPECT_EQ(read.samples, frames.size() * 882);
    EXPECT_EQ(read.loop_frame, 8U);
    // A frame's wait joins the waits of the frames after it that change nothing: 2, 4, 10 and 81 frames
    // (74 and 7: a wait is at most 65535 samples) as long waits; frames 0, 7 and 8 wait one frame (8
    // starts the loop, so 7's wait ends there).
    EXPECT_EQ(read.long_waits, 5U);
    EXPECT_EQ(read.one_frame_waits, 3U);
}

TEST(Vgm, WritesWhatChangesAndTheShapeWheneverThePlayerWritesIt) {
    const Frames frames = {regs(0x2A5, 15, 8), regs(0x2A5, 15, 8), regs(0x2A6, 15), regs(0x2A6, 15)};
    const VgmRead read = read_vgm(vgm_bytes(log_of({frames}, std::nullopt), {}).bytes);
    EXPECT_EQ(read.chips[0], frames);
    EXPECT_EQ(read.writes, 14U + 1 + 1);  // all 13 and the shape; the shape again; tone A's low byte
    EXPECT_EQ(read.loop_at, 0U);
}

TEST(Vgm, LoopStartWritesEveryRegisterSoThatTheLoopSoundsAsTheFirstPass) {
    Frames frames(6, regs(0x100, 15));
    frames[5] = regs(0x200, 9);
    const std::string vgm = vgm_bytes(log_of({frames}, 2), {}).bytes;
    const VgmRead read = read_vgm(vgm);
    EXPECT_EQ(read.writes, 13U + 13 + 2);
    // From the loop on, a chip left as the last frame leaves it plays the same frames.
    EXPECT_EQ(byte_at(vgm, read.loop_at), 0xA0);
}

TEST(Vgm, TwoChipsSetTheDualBitAndTheSecondChipsWritesBit7) {
    Frames second = song();
    for (ChipRegisters& r : second) r[0] ^= 0x55;
    const LogBytes vgm = vgm_bytes(log_of({song(), second}, 0), {});
    ASSERT_TRUE(vgm.ok());
    EXPECT_EQ(le_at(vgm.bytes, 0x74), kChipClock | 1U << 30);
    const VgmRead read = read_vgm(vgm.bytes);
    EXPECT_EQ(read.chips[0], song());
    EXPECT_EQ(read.chips[1], second);
}

TEST(OneChipForms, RefuseTwoChips) {
    const RegisterLog two = log_of({song(), song()}, 0);
    EXPECT_NE(psg_bytes(two).refusal.find("one AY chip"), std::string::npos);
    EXPECT_NE(ym_bytes(two, {}).refusal.find("one chip"), std::string::npos);
    EXPECT_TRUE(psg_bytes(two).bytes.empty());
}

TEST(Psg, FrameMarkersGiveEachFrameItsWrites) {
    const Frames frames = song();
    const std::string psg = psg_bytes(log_of({frames}, 0)).bytes;
    ASSERT_EQ(psg.size() > 16, true);
    EXPECT_EQ(psg.substr(0, 16), std::string("PSG\x1A", 4) + std::string(12, '\0'));
    EXPECT_EQ(byte_at(psg, 16), 0xFF);  // the first frame starts at once
    const PsgRead read = read_psg(psg);
    EXPECT_EQ(read.frames, frames);
    EXPECT_TRUE(read.ended);
    // The runs of 9 and 80 frames with no writes: 0xFE 2 and one more 0xFF, 0xFE 20.
    EXPECT_EQ(read.skips, 2U);
}

TEST(Psg, SongOfOneFrameAndSongOfSilence) {
    for (const Frames& frames : {Frames{regs(1, 1)}, Frames(9, regs(0, 0))}) {
        EXPECT_EQ(read_psg(psg_bytes(log_of({frames}, 0)).bytes).frames, frames);
    }
}

TEST(Ym, HeaderAndInterleavedRegisters) {
    const Frames frames = song();
    const LogBytes ym = ym_bytes(log_of({frames}, 5, ChipModel::ym, kMsxClock), {"Tune", "Me", "", "", "made"});
    ASSERT_TRUE(ym.ok());
    const std::string& b = ym.bytes;
    EXPECT_EQ(b.substr(0, 12), "YM6!LeOnArD!");
    EXPECT_EQ(be_at(b, 12), frames.size());
    EXPECT_EQ(be_at(b, 16), 1U);  // interleaved
    EXPECT_EQ(be_at(b, 20, 2), 0U);
    EXPECT_EQ(be_at(b, 22), kMsxClock);
    EXPECT_EQ(be_at(b, 26, 2), 50U);
    EXPECT_EQ(be_at(b, 28), 5U);
    EXPECT_EQ(be_at(b, 32, 2), 0U);
    const std::string texts("Tune\0Me\0made\0", 13);
    EXPECT_EQ(b.substr(34, texts.size()), texts);
    const std::size_t data = 34 + texts.size();
    ASSERT_EQ(b.size(), data + 16 * frames.size() + 4);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t r = 0; r < kRegisters; ++r) {
            ASSERT_EQ(byte_at(b, data + r * frames.size() + f), frames[f][r]) << "frame " << f << " R" << r;
        }
    }
    EXPECT_EQ(b.substr(b.size() - 4), "End!");
}

}  // namespace
}  // namespace quellaro::play
