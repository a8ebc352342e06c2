// One voice of the module player: what a cell changes in it, and what it
// gives the chip each frame (period, level, mixer bits, noise and envelope
// offsets) as it steps through its sample and ornament.
#pragma once

#include <cstdint>

#include "module/module.hpp"
#include "play/ay_frame.hpp"
#include "play/player_tables.hpp"

namespace quellaro::play {

// What the voices share in one frame: the noise and envelope offsets the
// sample lines add, and the mixer bits gathered voice by voice.
struct FrameSums {
    int noise_offset = 0;     // kept from frame to frame: the last voice with noise on sets it
    int envelope_offset = 0;  // summed over the voices with noise off
    std::uint8_t mixer = 0;
};

struct VoiceOutput {
    std::uint16_t tone = 0;
    std::uint8_t volume = 0;  // with kEnvelopeFollowed
};

class Voice {
public:
    Voice(const module::Module& module, const NoteTable& notes, const VolumeTable& volumes);

    // The row's cell, on the row's first frame. The envelope's shape and
    // period, the envelope slides and the speed are the whole chip's: the
    // player reads them itself.
    void apply(const module::Cell& cell);

    VoiceOutput frame(FrameSums& sums);

private:
    const module::SampleLine& sample_line() const;
    int ornament_step() const;
    void strike(std::uint8_t note);
    void start_slide(const module::Cell& cell, std::uint8_t previous_note, int previous_sliding);
    void step_slide();
    int level(const module::SampleLine& line);
    void advance();

    const module::Module& module_;
    const NoteTable& notes_;
    const VolumeTable& volumes_;

    std::uint16_t tone_ = 0;  // the last period: a silent voice keeps it
    std::uint8_t note_ = 0;
    std::uint8_t sample_ = 1;
    std::uint8_t ornament_ = 0;
    std::uint8_t volume_ = 15;
    bool enabled_ = false;
    bool envelope_ = false;
    std::size_t sample_position_ = 0;
    std::size_t ornament_position_ = 0;

    int tone_sum_ = 0;        // kept tone offsets
    int level_slide_ = 0;     // -15 to 15
    int noise_slide_ = 0;
    int envelope_slide_ = 0;

    // Tone slides: a plain slide (commands 1 and 2) or a glide to a note (3).
    int sliding_ = 0;
    int slide_step_ = 0;
    int slide_delay_ = 0;
    int slide_count_ = 0;
    bool glide_ = false;
    int glide_distance_ = 0;
    std::uint8_t glide_note_ = 0;

    // On/off (command 6): frames on, frames off.
    int on_frames_ = 0;
    int off_frames_ = 0;
    int on_off_count_ = 0;
};

}  // namespace quellaro::play
