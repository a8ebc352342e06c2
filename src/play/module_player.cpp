/*
 * Walks a module's play order row by row and turns each row into as many frames as the speed says.
 * A new row first goes to the three voices and the shared envelope and noise state; then, in each
 * frame, the voices give their tones and volumes and add their shares to common sums, from which
 * the mixer, noise and envelope registers are made. The play_frames functions run a player to its
 * end, or to a wanted count, and collect the frames.
 */
#include "play/module_player.hpp"

#include <cstdint>

namespace quellaro::play {
namespace {

constexpr std::uint16_t kEnvelopePeriodMask = 0xFFFF;

Voice make_voice(const module::Module& module) {
    return Voice(module, note_table(module.version, module.note_table), volume_table(module.version));
}

}  // namespace

ModulePlayer::ModulePlayer(const module::Module& module, bool loops)
    : module_(module), loops_(loops), voices_{make_voice(module), make_voice(module), make_voice(module)}, speed_(module.speed) {}

// Null when the position is past the play order or names a pattern the module does not hold;
// advance_row() then reports the end, so next() may dereference the result after it succeeds.
const module::Pattern* ModulePlayer::pattern() const {
    if (position_ >= module_.order.size()) return nullptr;
    const std::size_t number = module_.order[position_];
    if (number >= module_.patterns.size() || !module_.patterns[number]) return nullptr;
    return &*module_.patterns[number];
}

// Moves to the next row; false past the end of the play order. Going back
// to the loop, the speed is the one the loop position started at the first
// time, as ZXTune restores it; the voices go on as they are.
bool ModulePlayer::advance_row() {
    // The first call stays on row 0 of position 0; later calls move on.
    if (!started_) {
        started_ = true;
    } else if (const module::Pattern* current = pattern(); current && ++row_ < current->size()) {
        return true;
    } else {
        ++position_;
        row_ = 0;
        if (loops_ && position_ >= module_.order.size()) {
            position_ = module_.loop;
            speed_ = loop_speed_;
        }
    }
    // Noted before the row is applied, so a speed command on the loop's first row is not yet in
    // loop_speed_. With the loop at position 0 this happens on the very first call.
    if (position_ == module_.loop && row_ == 0 && !loop_reached_) {
        loop_reached_ = true;
        loop_speed_ = speed_;
    }
    const module::Pattern* next = pattern();
    return next && !next->empty();
}

// Voices are taken in order and share one envelope and one speed, so where several set the same
// thing, the last one wins.
void ModulePlayer::apply_row(const module::Row& row, AyFrame& frame) {
    noise_base_ = row.noise;
    for (std::size_t v = 0; v < module::kVoices; ++v) {
        const module::Cell& cell = row.voices[v];
        voices_[v].apply(cell);
        if (cell.envelope != 0 && cell.envelope != module::kEnvelopeOff) {
            frame.envelope_shape = cell.envelope;
            envelope_base_ = row.envelope_period;
            envelope_slide_ = 0;
            // A new shape stops a running slide. This must come before the slide command below, so
            // that a cell with both starts the envelope and then slides it.
            envelope_count_ = 0;
        }
        if (cell.command == module::kEnvelopeSlideDown || cell.command == module::kEnvelopeSlideUp) {
            envelope_delay_ = cell.delay;
            envelope_count_ = cell.delay;
            // Down adds to the period and up takes from it, since a longer period sounds lower.
            envelope_step_ =
                cell.command == module::kEnvelopeSlideDown ? cell.parameter : -static_cast<int>(cell.parameter);
        }
        if (cell.command == module::kSetSpeed && cell.parameter != 0) speed_ = cell.parameter;
    }
}

bool ModulePlayer::next(AyFrame& frame) {
    frame = AyFrame{};
    if (finished_) return false;
    if (frames_left_ == 0) {
        if (!advance_row()) {
            finished_ = true;
            return false;
        }
        // The row comes before the speed is read, so a speed command already sets the length of
        // its own row.
        apply_row((*pattern())[row_], frame);
        frames_left_ = speed_;
    }
    --frames_left_;
    FrameSums sums;
    // The sums are new in each frame, but the noise offset is handed in and taken back out, so it
    // lasts across frames and rows.
    sums.noise_offset = noise_offset_;
    for (std::size_t v = 0; v < module::kVoices; ++v) {
        const VoiceOutput out = voices_[v].frame(sums);
        frame.tone[v] = out.tone;
        frame.volume[v] = out.volume;
    }
    noise_offset_ = sums.noise_offset;
    frame.mixer = sums.mixer;
    frame.noise = static_cast<std::uint8_t>((noise_base_ + noise_offset_) & kNoisePeriodMask);
    frame.envelope_period =
        static_cast<std::uint16_t>((envelope_base_ + sums.envelope_offset + envelope_slide_) & kEnvelopePeriodMask);
    // The slide moves after the period is written, so it is heard from the next frame: with delay
    // 2 and step 5, two frames have slide 0, the next two 5, then 10. With delay 0 the count never
    // starts and nothing slides.
    if (envelope_count_ > 0 && --envelope_count_ == 0) {
        envelope_count_ = envelope_delay_;
        envelope_slide_ += envelope_step_;
    }
    return true;
}

std::vector<AyFrame> play_frames(const module::Module& module) {
    std::size_t total = 0;
    return play_frames(module, SIZE_MAX, total);
}

std::vector<AyFrame> play_frames(const module::Module& module, std::size_t most, std::size_t& total) {
    std::vector<AyFrame> frames;
    ModulePlayer player(module);
    AyFrame frame;
    // Playing goes on after `most` frames are stored, because total must cover the whole pass.
    for (total = 0; player.next(frame); ++total) {
        if (frames.size() < most) frames.push_back(frame);
    }
    return frames;
}

}  // namespace quellaro::play

namespace quellaro::play {

std::vector<AyFrame> play_looped_frames(const module::Module& module, std::size_t count) {
    std::vector<AyFrame> frames;
    frames.reserve(count);
    ModulePlayer player(module, true);
    AyFrame frame;
    while (frames.size() < count && player.next(frame)) frames.push_back(frame);
    // Fills up to count if the player stopped early; a default frame has all volumes at 0, so it
    // is silent.
    frames.resize(count, AyFrame{});
    return frames;
}

}  // namespace quellaro::play
