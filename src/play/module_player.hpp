// The module player: plays a module once through its play order, one set
// of sound-chip registers per 50 Hz frame, as the tracker's player does
// (ProTracker 3 rules, the tables of the module's version).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/module.hpp"
#include "play/ay_frame.hpp"
#include "play/voice.hpp"

namespace quellaro::play {

class ModulePlayer {
public:
    // The module must outlive the player; its play order names patterns it
    // holds. A looping player goes on from the module's loop position at the
    // end of its play order, as the second chip of a TurboSound pair does.
    explicit ModulePlayer(const module::Module& module, bool loops = false);

    // The next frame; false once the last row of the play order has had its frames.
    bool next(AyFrame& frame);

    // Where the frame last returned comes from.
    std::size_t position() const { return position_; }
    std::size_t row() const { return row_; }

private:
    const module::Pattern* pattern() const;
    bool advance_row();
    void apply_row(const module::Row& row, AyFrame& frame);

    const module::Module& module_;
    bool loops_;
    std::array<Voice, module::kVoices> voices_;
    std::size_t position_ = 0;
    std::size_t row_ = 0;
    bool started_ = false;
    bool finished_ = false;
    int speed_ = 6;
    bool loop_reached_ = false;
    int loop_speed_ = 6;  // the speed in force as the loop position first started
    int frames_left_ = 0;  // frames still to play of the current row

    int noise_base_ = 0;
    int noise_offset_ = 0;  // kept from frame to frame, as the sample lines leave it
    int envelope_base_ = 0;
    int envelope_slide_ = 0;
    int envelope_step_ = 0;
    int envelope_delay_ = 0;
    int envelope_count_ = 0;
};

// Every frame of one pass through the play order.
std::vector<AyFrame> play_frames(const module::Module& module);

// The first `most` frames of one pass; `total` is set to the frames of the whole pass.
std::vector<AyFrame> play_frames(const module::Module& module, std::size_t most, std::size_t& total);

// The second chip's frames of a TurboSound pair: `count` frames of the
// module, going on from its loop when its play order ends first (silent
// frames once nothing is left to play).
std::vector<AyFrame> play_looped_frames(const module::Module& module, std::size_t count);

}  // namespace quellaro::play
