// The register forms of a module (.vgm, .psg, .ym): the player's frames of
// one pass through its play order, on the chip and at the clock asked for.
// A module given as the input (a text module or a .pt3) is played into one,
// as --wav plays it into a sound.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options.hpp"
#include "module/module.hpp"
#include "play/chip_setup.hpp"

namespace quellaro {

struct RegisterFile {
    std::optional<std::string> bytes;  // nullopt, after saying why, when the form cannot hold the module
    std::size_t frames = 0;
};

// The module's frames in the register form; `song_name` names the song in its
// tags. With `second`, the TurboSound pair's two chips, in lockstep.
RegisterFile register_file(const module::Module& module, ModuleFormat format, const play::ChipSetup& chip,
                           std::string_view song_name, std::ostream& errors, const module::Module* second = nullptr);

// `quellaro --format vgm module.txt [OUT]`: plays the module into OUT, or
// into module.vgm beside it (or in --output-dir), and with --wav into a
// sound as well. The exit code.
int run_module_register_form(const std::string& input, const std::string& typed, const TrackerOptions& options,
                             std::ostream& console, std::ostream& errors);

}  // namespace quellaro
