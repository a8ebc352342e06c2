#include "app/song_batch.hpp"

#include <optional>
#include <sstream>

#include "app/command_forms.hpp"
#include "app/console.hpp"
#include "app/diagnostics.hpp"
#include "app/module_format.hpp"
#include "app/output_names.hpp"
#include "app/run.hpp"
#include "app/song_files.hpp"
#include "app/sound_output.hpp"

namespace quellaro {
namespace {

// Where a module went: the name it was given, and the one made from the song when that was taken.
struct Placed {
    std::string name;
    std::optional<std::string> kept;
    std::size_t bytes = 0;
    std::string sound_line;  // with --wav: where the sound went
    bool sound_failed = false;
};

std::string placed_text(const Placed& placed) {
    if (!placed.kept) return placed.name;
    return placed.name + " (" + *placed.kept + " is not a module, so it is kept)";
}

// Saves the module under a name made from the song's; nullopt after saying why it could not.
std::optional<Placed> save_named_after(const std::string& input, const TrackerOptions& options,
                                       const std::string& module, std::ostream& errors) {
    const std::string_view extension = module_extension(options.format.value_or(ModuleFormat::txt));
    const std::string made =
        options.output_dir ? module_name_in(input, *options.output_dir, extension) : module_name_for(input, extension);
    const std::optional<std::string> name = free_module_name(made);
    if (!name) {
        report(errors, "no free name for the module of '" + input + "': '" + made + "' and its numbered names are taken");
        return std::nullopt;
    }
    const FileStatus written = write_file(path_from_argument(*name), module);
    if (!written) {
        report(errors, "cannot write '" + *name + "': " + file_reason(written));
        return std::nullopt;
    }
    return Placed{*name, *name == made ? std::nullopt : std::optional<std::string>(made), module.size(), {}, false};
}

std::optional<Placed> convert_and_save(const std::string& input, const TrackerOptions& options,
                                       std::ostream& console, std::ostream& errors) {
    const TrackerOutcome outcome = convert_song(input, options, console, errors);
    if (outcome.usage_error) say(console, forms_usage());
    if (!outcome.module) return std::nullopt;
    std::optional<Placed> placed = save_named_after(input, options, *outcome.module, errors);
    if (placed && options.wav) {
        std::ostringstream sound_console;
        placed->sound_failed = !write_sound_named_after(input, *outcome.in_memory, options, sound_console, errors);
        placed->sound_line = sound_console.str();
    }
    return placed;
}

// A missing --output-dir, or one that is not a folder, stops the run before any song.
bool output_dir_usable(const TrackerOptions& options, std::ostream& errors) {
    if (!options.output_dir) return true;
    std::string none;
    const FileStatus status = read_start(path_from_argument(*options.output_dir), 0, none);
    if (status.fault == FileFault::is_folder) return true;
    const std::string reason = status.ok() || status.fault == FileFault::not_regular ? "Not a folder"
                               : status.fault == FileFault::no_such_file          ? "No such folder"
                                                                                   : file_reason(status);
    report(errors, "--output-dir '" + *options.output_dir + "': " + reason);
    return false;
}

std::string counted(std::size_t index, std::size_t count) {
    return "[" + std::to_string(index) + "/" + std::to_string(count) + "] ";
}

}  // namespace

int run_one_song(const std::string& input, const TrackerOptions& options, std::ostream& console,
                 std::ostream& errors) {
    say(console, banner());
    if (!output_dir_usable(options, errors)) return kExitFailure;
    const std::optional<Placed> placed = convert_and_save(input, options, console, errors);
    if (!placed) return kExitFailure;
    say(console, "Module written to " + placed_text(*placed) + "\n");
    say_format(console, options.format.value_or(ModuleFormat::txt), placed->bytes);
    say(console, placed->sound_line);
    return placed->sound_failed ? kExitFailure : kExitSuccess;
}

int run_batch(const std::vector<std::string>& inputs, const TrackerOptions& options, std::ostream& console,
              std::ostream& errors) {
    say(console, banner());
    if (!output_dir_usable(options, errors)) return kExitFailure;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::ostringstream song_console;  // one line per song stands for the conversion's own
        const std::optional<Placed> placed = convert_and_save(inputs[i], options, song_console, errors);
        failed += !placed || placed->sound_failed;
        const std::string result = placed ? " -> " + placed_text(*placed) : ": not converted";
        say(console, counted(i + 1, inputs.size()) + inputs[i] + result + "\n");
        if (placed) say(console, placed->sound_line);
    }
    say(console, std::to_string(inputs.size() - failed) + " converted, " + std::to_string(failed) + " failed\n");
    return failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace quellaro
