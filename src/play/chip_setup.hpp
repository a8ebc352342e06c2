// Which sound chip plays the frames, and at what clock. The player's frames
// are made for the ZX Spectrum 128's AY-3-8910 at 1,773,400 Hz; for another
// machine's clock their periods are scaled, so that the song keeps its pitch.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "play/ay_frame.hpp"

namespace quellaro::play {

constexpr std::uint32_t kChipClock = 1773400;  // Hz: the ZX Spectrum 128's, the one the frames are made for

// The clocks of the machines that have the chip, in Hz.
constexpr std::uint32_t kPentagonClock = 1750000;
constexpr std::uint32_t kAtariClock = 2000000;
constexpr std::uint32_t kCpcClock = 1000000;
constexpr std::uint32_t kMsxClock = 1789772;
constexpr std::uint32_t kLowestClock = 500000;
constexpr std::uint32_t kHighestClock = 8000000;

// The AY-3-8910 has 16 output levels and 16 envelope steps a cycle; the
// YM2149 has 32 of each, finer, and its own level table.
enum class ChipModel : std::uint8_t { ay, ym };

struct ChipSetup {
    ChipModel model = ChipModel::ay;
    std::uint32_t clock = kChipClock;
};

// A clock by machine name ("zx", "pentagon", "atari", "cpc", "msx") or in Hz
// (kLowestClock to kHighestClock); nullopt for anything else.
std::optional<std::uint32_t> clock_named(std::string_view text);

// The frame's tone, noise and envelope periods scaled from kChipClock to
// `clock`, rounded and kept in their registers' bits (a period that sounds
// stays at least 1).
AyFrame retuned(const AyFrame& frame, std::uint32_t clock);

// Every frame retuned; the same frames at kChipClock.
std::vector<AyFrame> retuned(std::vector<AyFrame> frames, std::uint32_t clock);

}  // namespace quellaro::play
