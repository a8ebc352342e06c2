/*
 * Turns the player's frames into register values, then into the writes a log needs. play_pass
 * collects one pass, register_log retunes its frames and packs each through registers_of, and
 * RegisterChanges::next reduces successive frames to writes. next compares with the frame it was
 * last given, so each chip needs its own object and its frames in order.
 */
#include "play/register_log.hpp"

#include "play/module_player.hpp"

namespace quellaro::play {
namespace {

constexpr unsigned kByteBits = 8;
constexpr std::uint8_t kLowByte = 0xFF;
constexpr std::uint8_t kToneHighBits = 0x0F;
constexpr std::uint8_t kVolumeRegisterBits = 0x1F;
constexpr std::size_t kNoiseRegister = 6;
constexpr std::size_t kMixerRegister = 7;
constexpr std::size_t kFirstVolumeRegister = 8;
constexpr std::size_t kEnvelopeLowRegister = 11;
constexpr std::size_t kEnvelopeHighRegister = 12;

}  // namespace

ChipRegisters registers_of(const AyFrame& frame) {
    ChipRegisters r{};
    for (std::size_t v = 0; v < module::kVoices; ++v) {
        r[2 * v] = static_cast<std::uint8_t>(frame.tone[v] & kLowByte);
        // A period of 0x1AB puts 0xAB in the low register and 0x01 here.
        r[2 * v + 1] = static_cast<std::uint8_t>(frame.tone[v] >> kByteBits & kToneHighBits);
        r[kFirstVolumeRegister + v] = static_cast<std::uint8_t>(frame.volume[v] & kVolumeRegisterBits);
    }
    r[kNoiseRegister] = static_cast<std::uint8_t>(frame.noise & kNoisePeriodMask);
    r[kMixerRegister] = frame.mixer;
    r[kEnvelopeLowRegister] = static_cast<std::uint8_t>(frame.envelope_period & kLowByte);
    r[kEnvelopeHighRegister] = static_cast<std::uint8_t>(frame.envelope_period >> kByteBits);
    r[kShapeRegister] = frame.envelope_shape;
    return r;
}

std::vector<RegisterWrite> RegisterChanges::next(const ChipRegisters& now, bool all) {
    std::vector<RegisterWrite> writes;
    for (std::size_t r = 0; r < kSoundRegisters; ++r) {
        if (all || now[r] != last_[r]) writes.push_back({static_cast<std::uint8_t>(r), now[r]});
    }
    // The shape stays out of the comparison, even with all set: writing an unchanged value still
    // restarts the envelope, so the marker alone decides.
    if (now[kShapeRegister] != kShapeNotWritten) writes.push_back({kShapeRegister, now[kShapeRegister]});
    last_ = now;
    return writes;
}

RegisterLog register_log(const std::vector<std::vector<AyFrame>>& chips, std::optional<std::size_t> loop_frame,
                         const ChipSetup& setup) {
    RegisterLog log;
    log.chip = setup;
    log.loop_frame = loop_frame;
    for (const std::vector<AyFrame>& frames : chips) {
        std::vector<ChipRegisters>& out = log.chips.emplace_back();
        out.reserve(frames.size());
        for (const AyFrame& frame : frames) out.push_back(registers_of(retuned(frame, setup.clock)));
    }
    // play_pass counts the loop frame over the whole pass, so it can lie past frames cut short:
    // loop 1200 with 1000 frames is dropped.
    if (log.loop_frame && *log.loop_frame >= log.frames()) log.loop_frame.reset();
    return log;
}

PlayedPass play_pass(const module::Module& module, std::size_t most) {
    PlayedPass pass;
    ModulePlayer player(module);
    AyFrame frame;
    // In the body total is the current frame's index; it keeps counting once most frames are
    // stored.
    for (; player.next(frame); ++pass.total) {
        if (!pass.loop_frame && player.position() == module.loop) pass.loop_frame = pass.total;
        if (pass.frames.size() < most) pass.frames.push_back(frame);
    }
    return pass;
}

}  // namespace quellaro::play
