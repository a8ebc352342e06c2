// The expression: what each channel's controllers and pitch bend have set,
// the level each voice follows (the velocity and channel of its loudest
// note), volume changes written with no note, bends as tone slides that
// count the frames of the row's speed, and the sustain pedal's state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rows/tracker_rows.hpp"

namespace quellaro {

class Expression {
public:
    Expression(const NotePolicy& policy, const std::vector<SpeedChange>& speed_changes)
        : policy_(policy), speeds_(speed_changes), speed_(policy.starting_speed) {}

    // A controller; true when it lifts the sustain pedal of its channel.
    bool set_controller(const NoteEvent& event);
    void set_bend(const NoteEvent& event) {
        channels_[event.channel & 0x0F].bend = static_cast<std::uint16_t>((event.velocity << 7) | event.key);
    }
    bool pedal_down(std::uint8_t channel) const { return channels_[channel & 0x0F].pedal; }

    // The volume digit of a note under its channel's levels; 0 without volumes.
    std::uint8_t volume_of_note(const NoteEvent& note) const { return volume_on_channel(note.velocity, note.channel); }
    // The same for a note of `velocity` on `channel`.
    std::uint8_t volume_on_channel(std::uint8_t velocity, std::uint8_t channel) const {
        if (!policy_.volumes) return 0;
        const ChannelState& levels = channels_[channel & 0x0F];
        return volume_of(velocity, levels.volume, levels.expression);
    }

    // Voice v follows a new note from its first frame: no slide.
    void restart(std::size_t v) { levels_[v] = Level{}; }
    // Voice v's volume follows this velocity on this channel.
    void follow_note(std::size_t v, std::uint8_t velocity, std::uint8_t channel, std::uint8_t volume) {
        levels_[v].velocity = velocity;
        levels_[v].channel = channel;
        levels_[v].volume = volume;
    }
    void copy_voice(std::size_t from, std::size_t to) { levels_[to] = levels_[from]; }
    std::uint8_t velocity(std::size_t v) const { return levels_[v].velocity; }
    std::uint8_t channel(std::size_t v) const { return levels_[v].channel; }
    bool sliding(std::size_t v) const { return levels_[v].sliding; }

    // The speed in force on `row`, which the slides count frames by.
    void follow_speed(std::uint64_t row);
    // What the row's end sets for sounding voice v, whose lowest key is
    // `key`: its volume, if that changed, and what its bend is to reach.
    struct Follow {
        bool volume_changed = false;
        std::uint8_t volume = 0;
        std::uint8_t key = 0;
        double bend_semitones = 0;
        std::uint8_t speed = 6;
    };
    Follow gather_voice(std::size_t v, std::uint8_t key);
    // The volume and the bend that follow into the voice's cell, once the row's notes are written.
    void write_voice(std::size_t v, const Follow& follow, Cell& cell, RowCounts& counts);
    // Both at once.
    void follow_voice(std::size_t v, std::uint8_t key, Cell& cell, RowCounts& counts) {
        write_voice(v, gather_voice(v, key), cell, counts);
    }

private:
    struct ChannelState {
        static constexpr std::uint16_t kNoParameter = 0x3FFF;
        static constexpr std::uint16_t kBendRange = 0;  // registered parameter 0
        static constexpr std::uint16_t kCentre = 8192;
        std::uint8_t volume = 127;
        std::uint8_t expression = 127;
        bool pedal = false;
        std::uint16_t bend = kCentre;
        std::uint16_t bend_range = 200;  // cents either way
        std::uint16_t parameter = kNoParameter;  // the registered parameter data entry sets

        double bend_semitones() const { return (bend - double{kCentre}) / kCentre * bend_range / 100.0; }
    };

    // The note whose velocity and channel a voice's volume follows, that
    // volume, and the tone period at the start of the row with the slide moving it.
    struct Level {
        std::uint8_t velocity = 0;
        std::uint8_t channel = 0;
        std::uint8_t volume = 0;
        double period = 0;
        double slide_per_row = 0;
        bool sliding = false;
    };

    void set_data_entry(ChannelState& channel, std::uint8_t controller, std::uint8_t value);
    void follow_bend(std::size_t v, const Follow& follow, Cell& cell, RowCounts& counts);

    const NotePolicy& policy_;
    const std::vector<SpeedChange>& speeds_;
    std::array<ChannelState, kChannelCount> channels_{};
    std::array<Level, kVoiceCount> levels_{};
    std::uint8_t speed_ = 6;
    std::size_t speed_seen_ = 0;  // speed changes up to the current row
};

}  // namespace quellaro
