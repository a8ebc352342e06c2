// The sound chips' registers frame by frame, as register-log files (VGM,
// PSG, YM) hold them: made from the player's frames of one pass through the
// play order, retuned to the chip's clock, with the frame where the play
// order's loop starts. One or more chips (TurboSound has two).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "module/module.hpp"
#include "play/ay_frame.hpp"
#include "play/chip_setup.hpp"

namespace quellaro::play {

constexpr std::size_t kRegisters = 16;        // R0-R15; R14 and R15 are the chip's I/O ports, left 0
constexpr std::size_t kSoundRegisters = 13;   // R0-R12: set to their values whenever they change
constexpr std::size_t kShapeRegister = 13;    // written only when the player writes it: a write restarts the envelope
constexpr std::uint8_t kShapeNotWritten = kNoShape;

// R0-R15 in one frame: R13 is kShapeNotWritten when the shape is not written.
using ChipRegisters = std::array<std::uint8_t, kRegisters>;

ChipRegisters registers_of(const AyFrame& frame);

struct RegisterLog {
    std::vector<std::vector<ChipRegisters>> chips;  // by chip, then by frame; every chip has as many frames
    std::optional<std::size_t> loop_frame;          // the first frame of the play order's loop
    ChipSetup chip;

    std::size_t frames() const { return chips.empty() ? 0 : chips[0].size(); }
};

struct RegisterWrite {
    std::uint8_t reg;
    std::uint8_t value;
};

// What a log writes of one chip frame by frame: the registers R0-R12 that
// changed since the frame before (all of them when asked, as at the start
// and where a loop comes back), and R13 whenever the player writes it.
class RegisterChanges {
public:
    std::vector<RegisterWrite> next(const ChipRegisters& now, bool all);

private:
    ChipRegisters last_{};
};

// Each chip's frames retuned to the setup's clock as registers.
RegisterLog register_log(const std::vector<std::vector<AyFrame>>& chips, std::optional<std::size_t> loop_frame,
                         const ChipSetup& setup);

// One pass through the module's play order: at most `most` frames of it,
// the frames of the whole pass, and the first frame of the loop's entry.
struct PlayedPass {
    std::vector<AyFrame> frames;
    std::size_t total = 0;
    std::optional<std::size_t> loop_frame;
};
PlayedPass play_pass(const module::Module& module, std::size_t most);

}  // namespace quellaro::play
