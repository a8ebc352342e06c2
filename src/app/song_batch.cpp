#include "app/song_batch.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "app/command_forms.hpp"
#include "app/console.hpp"
#include "app/diagnostics.hpp"
#include "app/module_format.hpp"
#include "app/ordered_work.hpp"
#include "app/output_names.hpp"
#include "app/run.hpp"
#include "app/song_files.hpp"
#include "app/sound_output.hpp"

namespace quellaro {
namespace {

// Where a module went: the name it was given, and the one made from the song
// when that was taken, by a file that is not a module or by another song's
// module of the batch.
struct Placed {
    std::string name;
    std::optional<std::string> kept;
    std::optional<std::string> other_song;
    std::size_t bytes = 0;
    std::size_t frames = 0;  // of a register form
    std::string sound_line;  // with --wav: where the sound went
    bool sound_failed = false;
};

std::string placed_text(const Placed& placed) {
    if (!placed.kept) return placed.name;
    if (placed.other_song) return placed.name + " (" + *placed.kept + " is the module of " + *placed.other_song + ")";
    return placed.name + " (" + *placed.kept + " is not a module, so it is kept)";
}

// The names the batch gave its modules, by name_key, with the song each went to.
using GivenNames = std::map<std::string, std::string>;

// Saves the module under a name made from the song's, one that no other song
// of the batch was given; nullopt after saying why it could not.
std::optional<Placed> save_named_after(const std::string& input, const TrackerOptions& options,
                                       const std::string& module, GivenNames& given, std::ostream& errors) {
    const std::string_view extension = module_extension(options.format.value_or(ModuleFormat::txt));
    const std::string made =
        options.output_dir ? module_name_in(input, *options.output_dir, extension) : module_name_for(input, extension);
    const NameTaken taken = [&](const std::string& candidate) {
        const auto found = given.find(name_key(candidate));
        return found != given.end() && found->second != input;
    };
    const std::optional<std::string> name = free_module_name(made, taken);
    if (!name) {
        report(errors, "no free name for the module of '" + input + "': '" + made + "' and its numbered names are taken");
        return std::nullopt;
    }
    const FileStatus written = write_file(path_from_argument(*name), module);
    if (!written) {
        report(errors, "cannot write '" + *name + "': " + file_reason(written));
        return std::nullopt;
    }
    given.emplace(name_key(*name), input);
    Placed placed{*name, std::nullopt, std::nullopt, module.size(), 0, {}, false};
    if (*name == made) return placed;
    placed.kept = made;
    const auto made_for = given.find(name_key(made));
    if (made_for != given.end() && made_for->second != input) placed.other_song = made_for->second;
    return placed;
}

// With --wav, the sound beside the module; its console line kept with the song's.
void save_sound_of(const std::string& input, const TrackerOptions& options, const SoundFile& sound, Placed& placed,
                   std::ostream& errors) {
    std::ostringstream sound_console;
    placed.sound_failed = !write_sound_named_after(input, sound, options, sound_console, errors);
    placed.sound_line = sound_console.str();
}

std::optional<Placed> convert_and_save(const std::string& input, const TrackerOptions& options,
                                       std::ostream& console, std::ostream& errors) {
    const TrackerOutcome outcome = convert_song(input, options, console, errors);
    if (outcome.usage_error) say(console, forms_usage());
    if (!outcome.module) return std::nullopt;
    GivenNames none;
    std::optional<Placed> placed = save_named_after(input, options, *outcome.module, none, errors);
    if (placed) placed->frames = outcome.frames;
    if (placed && options.wav) {
        save_sound_of(input, options, render_sound(*outcome.in_memory, options, outcome.second()), *placed, errors);
    }
    return placed;
}

// A song of a batch converted, on any thread: its module, its sound with
// --wav, and its diagnostic lines.
struct Converted {
    std::optional<std::string> module;
    std::optional<SoundFile> sound;
    std::string errors;
};

Converted convert_for_batch(const std::string& input, const TrackerOptions& options) {
    std::ostringstream console;  // one line per song stands for the conversion's own
    std::ostringstream errors;
    TrackerOutcome outcome = convert_song(input, options, console, errors);
    std::optional<SoundFile> sound;
    if (outcome.in_memory && options.wav) sound = render_sound(*outcome.in_memory, options, outcome.second());
    return {std::move(outcome.module), std::move(sound), errors.str()};
}

// The song's diagnostic lines, each naming it: a line that does not name
// it already, as "cannot read 'song.mid'" does, starts with "'song.mid': ".
void say_naming(std::string_view lines, const std::string& input, std::ostream& errors) {
    std::ostringstream quoted;
    report(quoted, "'" + input + "'");  // the name as a diagnostic shows it
    const std::string shown = quoted.str();
    const std::string name = shown.substr(kReportPrefix.size(), shown.size() - kReportPrefix.size() - 1);
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        std::string_view line = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        if (line.rfind(kReportPrefix, 0) == 0) line.remove_prefix(kReportPrefix.size());
        const bool named = line.find(name) != std::string_view::npos;
        report(errors, named ? std::string(line) : name + ": " + std::string(line));
    }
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
    report_unused_chip(options, options.format.value_or(ModuleFormat::txt), errors);
    const std::optional<Placed> placed = convert_and_save(input, options, console, errors);
    if (!placed) return kExitFailure;
    say(console, "Module written to " + placed_text(*placed) + "\n");
    say_format(console, options.format.value_or(ModuleFormat::txt), placed->bytes, placed->frames);
    say(console, placed->sound_line);
    return placed->sound_failed ? kExitFailure : kExitSuccess;
}

int run_batch(const std::vector<std::string>& inputs, const TrackerOptions& options, std::ostream& console,
              std::ostream& errors) {
    say(console, banner());
    if (!output_dir_usable(options, errors)) return kExitFailure;
    report_unused_chip(options, options.format.value_or(ModuleFormat::txt), errors);
    std::size_t failed = 0;
    GivenNames given;
    const auto convert = [&](std::size_t i) { return convert_for_batch(inputs[i], options); };
    // Named and saved in the songs' order, so that no name hangs on which song was done first.
    const auto save = [&](std::size_t i, Converted& converted) {
        std::ostringstream song_errors;
        std::optional<Placed> placed;
        if (converted.module) placed = save_named_after(inputs[i], options, *converted.module, given, song_errors);
        if (placed && converted.sound) save_sound_of(inputs[i], options, *converted.sound, *placed, song_errors);
        say_naming(converted.errors + song_errors.str(), inputs[i], errors);
        failed += !placed || placed->sound_failed;
        const std::string result = placed ? " -> " + placed_text(*placed) : ": not converted";
        say(console, counted(i + 1, inputs.size()) + inputs[i] + result + "\n");
        if (placed) say(console, placed->sound_line);
    };
    do_in_order<Converted>(inputs.size(), job_threads(options.jobs.value_or(0), inputs.size()), convert, save);
    say(console, std::to_string(inputs.size() - failed) + " converted, " + std::to_string(failed) + " failed\n");
    return failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace quellaro
