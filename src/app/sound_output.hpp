// The sound beside the module: --wav writes the module as played, as a WAV
// file, and a text module or a .pt3 given as the input is played into one. Names made
// from the song's follow the modules' rules: a file there that is not a WAV
// file is kept and "song (2).wav" written.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options.hpp"
#include "module/module.hpp"
#include "play/sound_render.hpp"

namespace quellaro {

// A text module read into the module in memory; nullopt, after saying why,
// when it cannot be read. `name` names it in the message.
// A TurboSound text gives both of its modules.
std::optional<module::ChipModules> module_of_text(std::string_view text, std::string_view name, std::ostream& errors);

// A module's sound as a WAV file's bytes, at most 20 minutes of it.
struct SoundFile {
    std::string wav;
    std::size_t frames = 0;        // 50 Hz frames played
    std::size_t total_frames = 0;  // of the module's whole pass, when longer
};
// With `second`, the two as a TurboSound pair: both chips in lockstep for
// one pass of the first, the second going on from its loop.
SoundFile render_sound(const module::Module& module, play::StereoLayout layout, const play::ChipSetup& chip = {},
                       const module::Module* second = nullptr);

// The sound with the options' stereo layout, chip and clock.
SoundFile render_sound(const module::Module& module, const TrackerOptions& options, const module::Module* second = nullptr);

// "2:52": the frames' length in whole seconds, rounded.
std::string duration_text(std::size_t frames);

// Writes the sound at the name the user typed, or, for "", beside the module
// at `module_name`; says "Sound written to NAME, m:ss". The name written, or
// nullopt after saying why nothing is.
std::optional<std::string> write_sound(const std::string& typed, const std::string& module_name,
                                       const SoundFile& sound, std::ostream& console, std::ostream& errors);

// Writes the sound of a module named after the song `input` (into
// --output-dir when given) at the first free name; the name written, or
// nullopt after saying why.
std::optional<std::string> write_sound_named_after(const std::string& input, const SoundFile& sound,
                                                   const TrackerOptions& options, std::ostream& console,
                                                   std::ostream& errors);

// A text module or a .pt3, told apart by the .pt3 header, read into the
// module in memory; nullopt, after saying why, when it cannot be read.
std::optional<module::ChipModules> module_of_file(std::string_view bytes, std::string_view name, std::ostream& errors);

// Whether the file at `argument` starts as a text module or a .pt3 does.
bool is_module_file(const std::string& argument);

// `quellaro --wav [FILE] module.txt` (or module.pt3): plays the module into FILE, or into
// module.wav beside it (or in --output-dir). The exit code.
int run_module_sound(const std::string& input, const TrackerOptions& options, std::ostream& console,
                     std::ostream& errors);

}  // namespace quellaro
