/*
 * Turns the cells of one voice into a tone period, a level and mixer bits, frame by frame. A cell
 * goes through apply, which restarts or redirects the running counters; each call of frame then
 * reads the current sample line and ornament step, adds the kept offsets and slides, and moves
 * both positions on. The voices share one FrameSums, whose mixer is shifted once per call, so
 * every voice has to be run in order in every frame, silent ones included.
 */
#include "play/voice.hpp"

#include <algorithm>
#include <cstdlib>

namespace quellaro::play {
namespace {

constexpr int kMaxLevel = 15;
constexpr int kLastNote = module::kNotes - 1;
constexpr std::uint8_t kToneOffBit = 0x08;   // gathered at bit 3, moved down one place per voice
constexpr std::uint8_t kNoiseOffBit = 0x40;  // gathered at bit 6
constexpr int kFullStep = 256;
constexpr std::uint8_t kFirstVersionKeepingSlide = 6;  // a glide starts from the slide reached so far
constexpr std::uint8_t kFirstVersionSlidingAtOnce = 7;  // a slide of delay 0 still moves once

// What a voice plays past the end of its sample (a shorter sample chosen
// without a note) or for one the module does not define: nothing.
const module::SampleLine kSilentLine{false, false, false, 0, false, 0, false, 0, 0};

}  // namespace

Voice::Voice(const module::Module& module, const NoteTable& notes, const VolumeTable& volumes)
    : module_(module), notes_(notes), volumes_(volumes) {}

// Clears what built up under the old note, on/off switching included. The sample, ornament, volume
// and slide step stay, but a slide count of 0 keeps the old slide from moving.
void Voice::strike(std::uint8_t note) {
    note_ = note;
    sample_position_ = 0;
    ornament_position_ = 0;
    level_slide_ = 0;
    noise_slide_ = 0;
    envelope_slide_ = 0;
    tone_sum_ = 0;
    sliding_ = 0;
    slide_count_ = 0;
    on_off_count_ = 0;
}

void Voice::apply(const module::Cell& cell) {
    // Taken before strike clears them: a glide starts from the old note and, in later versions,
    // from the slide it had reached.
    const std::uint8_t previous_note = note_;
    const int previous_sliding = sliding_;
    if (cell.note == module::Cell::kRelease) {
        strike(note_);
        enabled_ = false;
    } else if (cell.note < module::kNotes) {
        strike(cell.note);
        enabled_ = true;
    }
    if (cell.sample != 0) sample_ = cell.sample;
    // With an envelope digit the ornament digit is taken as written, 0 too.
    if (cell.ornament != 0 || cell.envelope != 0) {
        ornament_ = cell.ornament;
        ornament_position_ = 0;
    }
    if (cell.envelope != 0) envelope_ = cell.envelope != module::kEnvelopeOff;
    if (cell.volume != 0) volume_ = cell.volume;
    // Commands come after the note, so a position set here replaces the 0 that strike wrote.
    switch (cell.command) {
        case module::kSlideDown:
        case module::kSlideUp:
        case module::kGlide: start_slide(cell, previous_note, previous_sliding); break;
        case module::kSamplePosition: sample_position_ = cell.parameter; break;
        case module::kOrnamentPosition: ornament_position_ = cell.parameter; break;
        case module::kOnOff:
            // 0x32 is three frames on, two off. With 0x30 the count reloads as 0 after the third
            // frame, and the voice stays off until a note.
            on_frames_ = cell.parameter >> 4;
            off_frames_ = cell.parameter & 0x0F;
            on_off_count_ = on_frames_;
            slide_count_ = 0;
            sliding_ = 0;
            break;
        default: break;
    }
}

void Voice::start_slide(const module::Cell& cell, std::uint8_t previous_note, int previous_sliding) {
    slide_delay_ = cell.delay;
    slide_count_ = cell.delay;
    on_off_count_ = 0;
    if (cell.command != module::kGlide) {
        glide_ = false;
        // Up is the parameter negated in 16 bits: 00 is -256.
        slide_step_ = cell.command == module::kSlideDown ? cell.parameter
                                                          : -static_cast<int>(cell.parameter == 0 ? kFullStep : cell.parameter);
        // A count of 1 lets step_slide move once; reloading the delay of 0 then stops it.
        if (slide_count_ == 0 && module_.version >= kFirstVersionSlidingAtOnce) ++slide_count_;
        return;
    }
    glide_ = true;
    // Without a note the text module's glide heads for note 0, as the reference player reads it.
    glide_note_ = cell.note < module::kNotes ? cell.note : 0;
    glide_distance_ = static_cast<int>(notes_[glide_note_]) - static_cast<int>(notes_[previous_note]);
    // The old note sounds on while sliding_ carries its period towards the new one; step_slide
    // changes the note on arrival.
    note_ = previous_note;
    if (module_.version >= kFirstVersionKeepingSlide) sliding_ = previous_sliding;
    // The sign follows the distance still to go: with a distance of -100 and -30 already slid, -70
    // remains and the step is negative.
    slide_step_ = glide_distance_ - sliding_ < 0 ? -static_cast<int>(cell.parameter) : cell.parameter;
}

const module::SampleLine& Voice::sample_line() const {
    const auto& sample = module_.samples[sample_];
    if (!sample || sample_position_ >= sample->lines.size()) return kSilentLine;
    return sample->lines[sample_position_];
}

int Voice::ornament_step() const {
    const auto& ornament = module_.ornaments[ornament_];
    if (!ornament || ornament_position_ >= ornament->steps.size()) return 0;
    return ornament->steps[ornament_position_];
}

// Moves once every slide_delay_ frames: a delay of 3 counts 2, 1, 0, moves and reloads. A count of
// 0 means no slide is running.
void Voice::step_slide() {
    if (slide_count_ == 0 || --slide_count_ > 0) return;
    sliding_ += slide_step_;
    slide_count_ = slide_delay_;
    if (!glide_) return;
    // A step may overshoot: for a distance of 10 in steps of 4, the slide reaches 12, and the
    // target note with no slide replaces it.
    if ((slide_step_ < 0 && sliding_ <= glide_distance_) || (slide_step_ >= 0 && sliding_ >= glide_distance_)) {
        note_ = glide_note_;
        slide_count_ = 0;
        sliding_ = 0;
    }
}

int Voice::level(const module::SampleLine& line) {
    if (line.volume_slide > 0 && level_slide_ < kMaxLevel) ++level_slide_;
    if (line.volume_slide < 0 && level_slide_ > -kMaxLevel) --level_slide_;
    // The slide adds up over the frames, so the sum can leave the table's range: 12 with a slide
    // of 5 is 17, held at 15.
    const int level = std::clamp(line.volume + level_slide_, 0, kMaxLevel);
    return volumes_[volume_][static_cast<std::size_t>(level)];
}

void Voice::advance() {
    if (const auto& sample = module_.samples[sample_]; sample && ++sample_position_ >= sample->lines.size()) {
        sample_position_ = sample->loop;
    }
    const auto& ornament = module_.ornaments[ornament_];
    // With no ornament a length of 1 brings the position back to 0 every frame.
    const std::size_t steps = ornament ? ornament->steps.size() : 1;
    if (++ornament_position_ >= steps) ornament_position_ = ornament ? ornament->loop : 0;
}

VoiceOutput Voice::frame(FrameSums& sums) {
    VoiceOutput out;
    if (enabled_) {
        const module::SampleLine& line = sample_line();
        // A kept offset accumulates: 2 on three successive frames gives 2, 4, 6. One not kept
        // counts for this frame alone.
        const int offset = line.tone_offset + tone_sum_;
        if (line.keep_tone) tone_sum_ = offset;
        const int note = std::clamp(note_ + ornament_step(), 0, kLastNote);
        tone_ = static_cast<std::uint16_t>((offset + sliding_ + notes_[static_cast<std::size_t>(note)]) &
                                           kTonePeriodMask);
        // Stepped after the period is computed, so a move is first heard on the next frame.
        step_slide();
        out.volume = static_cast<std::uint8_t>(level(line));
        if (line.envelope && envelope_) out.volume |= kEnvelopeFollowed;
        // The line's one noise offset goes to the noise when the voice has noise on, otherwise to
        // the envelope, each with its own kept sum.
        if (line.noise) {
            sums.noise_offset = line.noise_offset + noise_slide_;
            if (line.keep_noise) noise_slide_ = sums.noise_offset;
        } else {
            const int envelope = line.noise_offset + envelope_slide_;
            if (line.keep_noise) envelope_slide_ = envelope;
            sums.envelope_offset += envelope;
        }
        if (!line.tone) sums.mixer |= kToneOffBit;
        if (!line.noise) sums.mixer |= kNoiseOffBit;
        advance();
    }
    out.tone = tone_;
    // Done for a silent voice too, or the others' bits would land wrong. After three voices the
    // first one's 0x08 has become 0x01 and its 0x40 has become 0x08.
    sums.mixer >>= 1;
    // Switched after the output is made, so it takes effect on the next frame.
    if (on_off_count_ > 0 && --on_off_count_ == 0) {
        enabled_ = !enabled_;
        on_off_count_ = enabled_ ? on_frames_ : off_frames_;
    }
    return out;
}

}  // namespace quellaro::play
