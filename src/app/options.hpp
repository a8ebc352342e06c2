// The command line of the tracker-style conversion and of --list: options
// as "--name value" or "--name=value", before or after the file names, "--"
// ending them. Each option's checks live in one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "play/chip_setup.hpp"
#include "play/sound_render.hpp"
#include "rows/tracker_rows.hpp"
#include "song/row_timing.hpp"
#include "song/song_info.hpp"
#include "song/song_plan.hpp"

namespace quellaro {

constexpr std::uint64_t kMaxRowsPerBeat = 48;
constexpr std::uint32_t kMaxSpeed = 255;
constexpr std::size_t kMaxTitleLength = 32;

constexpr std::size_t kMaxTrackIndex = 65535;
constexpr std::size_t kMaxJobs = 1024;

// The form a module is written in: the text module, the binary .pt3, or the
// sound chip's registers as the player sets them (VGM, PSG, YM).
enum class ModuleFormat : std::uint8_t { txt, pt3, vgm, psg, ym };

constexpr bool is_register_form(ModuleFormat format) {
    return format == ModuleFormat::vgm || format == ModuleFormat::psg || format == ModuleFormat::ym;
}

// What the tracker-style conversion is asked for; an empty optional is "auto".
struct TrackerOptions {
    TrackChoice track_choice = TrackChoice::song;
    std::vector<std::size_t> tracks;  // for TrackChoice::listed: ascending, each once
    ChannelMask channels = kAllButDrums;
    VoiceRule voices = VoiceRule::parts;
    std::optional<std::size_t> melody_track;  // pinned to voice 1
    std::optional<std::size_t> bass_track;    // pinned to voice 3
    ChordRule chords = ChordRule::as_struck;
    std::optional<std::uint8_t> arpeggio_frames;  // frames per step of a chord's ornament, 1 to 4; see strum_frames
    DrumPolicy drums;                  // channel 10's hits, when it is not taken as notes
    bool bends = true;                 // pitch bends as tone slides
    bool pedal = false;                // the sustain pedal holds note-offs
    bool instruments = true;           // samples by the General MIDI program of each note, or one for all
    std::optional<std::uint64_t> rows_per_beat;
    std::optional<std::uint8_t> speed;
    TempoRule tempo = TempoRule::exact;  // with the speed from the tempo
    std::optional<std::size_t> pattern_rows;
    bool volumes = true;
    std::optional<std::string> title;
    std::optional<std::string> output_dir;  // where modules named after their songs go
    std::optional<ModuleFormat> format;     // --format; without it an output name ending in .pt3 chooses
    std::optional<std::string> wav;         // --wav: the sound's file; "" for one named after the module
    play::StereoLayout stereo = play::StereoLayout::abc;
    std::optional<play::ChipModel> chip;  // --chip: of the sound and the register forms; AY when empty
    std::optional<std::uint32_t> clock;   // --clock, in Hz: the ZX Spectrum's when empty
    std::uint8_t chips = 1;               // 2: six voices, written as a TurboSound module
    std::optional<std::size_t> jobs;        // songs of a batch converted at once; the machine's cores when empty

    // Frames per step of a chord's ornament: on one chip 3, slow enough to
    // sound as a chord; on two 1, since the second chip holds the chord's
    // other notes and a slower strum only blurs their start.
    std::uint8_t strum_frames() const { return arpeggio_frames.value_or(chips == 2 ? 1 : 3); }

    play::ChipSetup chip_setup() const {
        return {chip.value_or(play::ChipModel::ay), clock.value_or(play::kChipClock)};
    }

    // Takes these tracks, ascending and each once.
    void take_tracks(std::vector<std::size_t> listed) {
        track_choice = TrackChoice::listed;
        tracks = std::move(listed);
    }
};

enum class Command { plain, convert, list, help, version, error };

struct CommandLine {
    Command command = Command::plain;
    std::vector<std::string> files;  // the arguments that are not options
    TrackerOptions options;
    std::string error;  // for Command::error: what was wrong and what is allowed
};

// Whether the arguments (program name first) use options at all; without
// any, the plain form reads them.
bool uses_options(const std::vector<std::string>& args);

// Whether `name` ("--speed") is an option that takes a value.
bool option_takes_value(std::string_view name);

// A format by its name: "txt", "pt3", "vgm", "psg" or "ym".
std::optional<ModuleFormat> format_named(std::string_view text);

// Reads an option command line (program name first).
CommandLine parse_options(const std::vector<std::string>& args);

// Channels as "1-9,11-16": numbers 1 to 16 and ranges, comma-separated.
std::optional<ChannelMask> parse_channels(const std::string& text);

// Track numbers as "1,3-5", from 0, ascending and each once.
std::optional<std::vector<std::size_t>> parse_tracks(std::string_view text);

// The option lines of the help text, one option a line.
std::string options_help();

}  // namespace quellaro
