/*
 * Plays a module into the bytes of a register form and, when the module itself is the input, runs
 * the whole command from reading to saving. One pass of frames is gathered per chip into a single
 * log, which the form's own writer turns into bytes or refuses. The typed output is checked before
 * the input is read, and the bytes exist before anything is saved, so an earlier failure leaves
 * the output untouched. A sound, if asked for, is rendered last from the same modules.
 */
#include "app/register_output.hpp"

#include <utility>
#include <vector>

#include "app/console.hpp"
#include "app/diagnostics.hpp"
#include "app/file_io.hpp"
#include "app/module_format.hpp"
#include "app/output_names.hpp"
#include "app/printable_text.hpp"
#include "app/run.hpp"
#include "app/song_files.hpp"
#include "app/sound_output.hpp"
#include "play/module_player.hpp"
#include "play/register_forms.hpp"

namespace quellaro {
namespace {

constexpr std::size_t kSongNameLength = 64;
// The longest register log written: an hour of frames.
constexpr std::size_t kMostLogFrames = 60 * 60 * play::kFrameRate;

// An untitled module read from "tune.pt3" gets "tune" as both title and game; with a title of its
// own, only the game is "tune".
play::LogTags tags_of(const module::Module& module, const play::ChipSetup& chip, std::string_view song_name) {
    play::LogTags tags;
    tags.title = module.title.empty() ? std::string(song_name) : module.title;
    tags.author = module.author;
    tags.game = std::string(song_name);
    tags.system = play::machine_of(chip);
    tags.comment = "Quellaro " QUELLARO_VERSION;
    return tags;
}

// The default branch takes every format but PSG and YM, so txt or pt3 would come out as VGM bytes:
// is_register_form has to hold before the call. PSG is written without the tags.
play::LogBytes log_bytes(const play::RegisterLog& log, ModuleFormat format, const play::LogTags& tags) {
    switch (format) {
        case ModuleFormat::psg: return play::psg_bytes(log);
        case ModuleFormat::ym: return play::ym_bytes(log, tags);
        default: return play::vgm_bytes(log, tags);
    }
}

// The module (or TurboSound pair) read from the input, or nullopt after saying why.
std::optional<module::ChipModules> read_module(const std::string& input, std::ostream& console, std::ostream& errors) {
    std::optional<module::ChipModules> module;
    // The result is empty either because with_input fails or because module_of_file finds no
    // module in bytes that were read, so callers test the optional itself.
    const auto reading = [&](std::string_view bytes) { module = module_of_file(bytes, input, errors); };
    if (!with_input(input, console, errors, reading)) return std::nullopt;
    return module;
}

// Where a form made from the input's name goes: its name, or the first
// numbered one, when a file of another kind is there.
std::optional<std::string> name_for(const std::string& input, ModuleFormat format, const TrackerOptions& options,
                                    std::ostream& errors) {
    const std::string_view extension = module_extension(format);
    const std::string made =
        options.output_dir ? module_name_in(input, *options.output_dir, extension) : module_name_for(input, extension);
    std::optional<std::string> name = free_module_name(made);
    if (!name) report(errors, "no free name for '" + made + "': it and its numbered names are taken");
    return name;
}

// A module at the name typed is kept: it may be the input itself.
bool refuse_module_output(const std::string& typed, std::ostream& errors) {
    // Only the two module kinds are refused; any other answer lets the save go ahead. A typed name
    // is used as it stands, without the numbered names that name_for falls back on.
    const ExistingFile there = existing_file(typed);
    if (there != ExistingFile::module && there != ExistingFile::pt3_module) return false;
    report(errors, "will not write over '" + typed + "': it is a module; name a .vgm, .psg or .ym file");
    return true;
}

}  // namespace

RegisterFile register_file(const module::Module& module, ModuleFormat format, const play::ChipSetup& chip,
                           std::string_view song_name, std::ostream& errors, const module::Module* second) {
    play::PlayedPass pass = play::play_pass(module, kMostLogFrames);
    // The pass keeps at most kMostLogFrames frames, while `total` still counts the whole length:
    // 70 minutes of music leave 60 minutes of frames, and the message gives both. It is a warning,
    // and the cut log is still written.
    if (pass.total > pass.frames.size()) {
        report(errors, "the module plays for " + duration_text(pass.total) + "; its " +
                           std::string(module_extension(format)) + " stops after " + duration_text(pass.frames.size()));
    }
    std::vector<std::vector<play::AyFrame>> chips;
    // The frames are moved out here, so the message above, which needs their count, has to come
    // first; after this only loop_frame is taken from `pass`.
    chips.push_back(std::move(pass.frames));
    // The second chip is asked for exactly as many frames as the first has, which keeps the two in
    // step whatever the second module's own length.
    if (second) chips.push_back(play::play_looped_frames(*second, chips[0].size()));
    const play::RegisterLog log = play::register_log(chips, pass.loop_frame, chip);
    play::LogBytes bytes = log_bytes(log, format, tags_of(module, chip, song_name));
    if (!bytes.ok()) {
        report(errors, "nothing is written: " + bytes.refusal);
        return {};
    }
    return {std::move(bytes.bytes), log.frames()};
}

int run_module_register_form(const std::string& input, const std::string& typed, const TrackerOptions& options,
                             std::ostream& console, std::ostream& errors) {
    say(console, banner());
    // With no typed name the format must be set, since it is dereferenced unchecked; run calls
    // with "" only after testing it.
    const ModuleFormat format = typed.empty() ? *options.format : format_for_output(options, typed, errors);
    if (!typed.empty() && (refuse_midi_output(typed, console, errors) || refuse_module_output(typed, errors))) {
        return kExitFailure;
    }
    const std::optional<module::ChipModules> modules = read_module(input, console, errors);
    if (!modules) return kExitFailure;
    // Points into `modules`, which therefore has to live until the sound is rendered below.
    const module::Module* second = modules->second ? &*modules->second : nullptr;
    const std::string song_name = file_stem(input, kSongNameLength);
    const RegisterFile file = register_file(modules->first, format, options.chip_setup(), song_name, errors, second);
    if (!file.bytes) {
        say(console, kNotWritten);
        return kExitFailure;
    }
    // A name is made only once there are bytes to save, and the sound below gets this settled
    // name, numbered or not.
    const std::optional<std::string> name = typed.empty() ? name_for(input, format, options, errors) : typed;
    if (!name || !save_module(*name, *file.bytes, console, errors)) return kExitFailure;
    say(console, "Module written to " + *name + "\n");
    say_format(console, format, file.bytes->size(), file.frames);
    // The register form is already saved by now, so a sound that fails changes the exit code but
    // leaves that file in place.
    if (!options.wav) return kExitSuccess;
    const SoundFile sound = render_sound(modules->first, options, second);
    return write_sound(*options.wav, *name, sound, console, errors) ? kExitSuccess : kExitFailure;
}

}  // namespace quellaro
