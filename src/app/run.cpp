#include "app/run.hpp"

#include <functional>
#include <sstream>
#include <string_view>

#include "app/arguments.hpp"
#include "app/console.hpp"
#include "app/conversion_diagnostics.hpp"
#include "app/diagnostics.hpp"
#include "app/file_io.hpp"
#include "app/options.hpp"
#include "app/tracker_conversion.hpp"
#include "midi/midi_file.hpp"
#include "module/module_writer.hpp"
#include "rows/rows.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kBanner = "Quellaro " QUELLARO_VERSION " - MIDI to Vortex Tracker II text module converter\n";
constexpr std::string_view kUsage =
    "Use: Quellaro.exe input.mid out.txt channal mode quantizer\n"
    "Channal - channal number, mode - from 0 to 3, quantizer - value\n\n";
constexpr std::string_view kOptionUsage =
    "Or:  quellaro [options] input.mid out.txt   (a tracker-style conversion; --auto for every default)\n"
    "     quellaro --list input.mid              (what each track holds)\n";
constexpr std::string_view kWrongArgumentCount = "Too many or too less arguments. Exit now...\n";

constexpr std::size_t kMinArguments = 3;  // program, input, output
constexpr std::size_t kMaxArguments = 6;  // ... track, mode, quantizer value
constexpr std::int32_t kHighestMode = 3;

std::int32_t settle_track(std::int32_t track, std::uint16_t track_count) {
    return track < 0 || track >= track_count ? 0 : track;
}

std::int32_t settle_mode(std::int32_t mode) { return mode < 0 || mode > kHighestMode ? 0 : mode; }

void say_help(std::ostream& console) {
    say(console, kBanner);
    say(console, kUsage);
    say(console, kOptionUsage);
    say(console, "\nOptions:\n");
    say(console, options_help());
}

// Handles -h alone; false for any other argument list.
bool answer_help_request(const std::vector<std::string>& args, std::ostream& console) {
    if (args.size() != 2 || args[1] != "-h") return false;
    say_help(console);
    return true;
}

// The words for a file failure: fixed ones for the faults users meet, so
// they read the same on every system, and the system's own otherwise.
std::string file_reason(const FileStatus& status) {
    switch (status.fault) {
        case FileFault::none: return "no failure";
        case FileFault::no_such_file: return "No such file";
        case FileFault::no_such_folder: return "No such folder";
        case FileFault::is_folder: return "Is a folder";
        case FileFault::not_regular: return "Not a regular file";
        case FileFault::empty: return "The file is empty";
        case FileFault::permission_denied: return "Permission denied";
        case FileFault::no_space: return "No space left on device";
        case FileFault::read_only: return "Read-only file system";
        case FileFault::too_large: return "File too large";
        case FileFault::other: break;
    }
    return status.code.message();
}

int save_module(const std::string& argument, const std::string& module, std::ostream& console,
                std::ostream& errors) {
    const FileStatus written = write_file(path_from_argument(argument), module);
    if (!written) {
        say(console, kNotWritten);
        report(errors, "cannot write '" + argument + "': " + file_reason(written));
        return kExitFailure;
    }
    return kExitSuccess;
}

// Maps the input and hands its bytes to `use`, releasing them before it
// returns, so the output may be the input; false, after saying why, when the
// file cannot be read.
bool with_input(const std::string& argument, std::ostream& console, std::ostream& errors,
                const std::function<void(std::string_view)>& use) {
    MappedFile input;
    const FileStatus read = read_file(path_from_argument(argument), input);
    if (!read) {
        say(console, kNotMidi);
        report(errors, "cannot read '" + argument + "': " + file_reason(read));
        return false;
    }
    use(input.bytes());
    return true;
}

int run_tracker_conversion(const CommandLine& line, std::ostream& console, std::ostream& errors) {
    say(console, kBanner);
    TrackerOutcome outcome;
    const auto conversion = [&](std::string_view bytes) {
        outcome = convert_tracker(bytes, line.options, line.files[0], console, errors);
    };
    if (!with_input(line.files[0], console, errors, conversion)) return kExitFailure;
    if (outcome.usage_error) say(console, kOptionUsage);
    if (!outcome.module) return kExitFailure;
    return save_module(line.files[1], *outcome.module, console, errors);
}

int run_listing(const CommandLine& line, std::ostream& console, std::ostream& errors) {
    bool listed = false;
    const auto listing = [&](std::string_view bytes) { listed = list_song(bytes, line.files[0], console, errors); };
    return with_input(line.files[0], console, errors, listing) && listed ? kExitSuccess : kExitFailure;
}
// Any argument starting with "--" selects this form.
int run_with_options(const std::vector<std::string>& args, std::ostream& console, std::ostream& errors) {
    const CommandLine line = parse_options(args);
    switch (line.command) {
        case Command::help:
            say_help(console);
            return kExitSuccess;
        case Command::version:
            say(console, kBanner);
            return kExitSuccess;
        case Command::list:
            return run_listing(line, console, errors);
        case Command::convert:
            return run_tracker_conversion(line, console, errors);
        case Command::plain:
        case Command::error:
            break;
    }
    report(errors, line.error);
    say(console, kOptionUsage);
    return kExitFailure;
}

}  // namespace

Settings read_settings(const std::vector<std::string>& args) {
    Settings settings;
    if (args.size() > 3) settings.track = parse_int_argument(args[3]);
    if (args.size() > 4) settings.mode = parse_int_argument(args[4]);
    if (args.size() > 5) settings.quantizer_value = parse_float_argument(args[5]);
    settings.input_name = args[1];
    settings.output_name = args[2];
    if (args.size() > 3) settings.track_text = args[3];
    if (args.size() > 4) settings.mode_text = args[4];
    if (args.size() > 5) settings.quantizer_text = args[5];
    return settings;
}

std::optional<std::string> convert(std::string_view midi_bytes, const Settings& settings, std::ostream& console,
                                   std::ostream& errors) {
    MidiFile file;
    const LoadResult loaded = load_midi_file_with_detail(midi_bytes, file);
    if (loaded.status != LoadStatus::ok) {
        say(console, loaded.status == LoadStatus::not_midi ? kNotMidi : kDamaged);
        report_load_failure(errors, settings, file, loaded);
        return std::nullopt;
    }
    say_value(console, "MIDI Type", file.format);
    say_value(console, "Track Max", file.track_count);
    const std::int32_t track = settle_track(settings.track, file.track_count);
    say_value(console, "Track Use", track);
    const std::int32_t mode = settle_mode(settings.mode);
    say_value(console, "Mode Use", mode);
    if (file.tracks.empty()) {
        say(console, kNoTrack);
        report_no_track(errors, settings);
        return std::nullopt;
    }
    report_replaced_track(errors, settings, file.track_count, track);
    report_replaced_mode(errors, settings, mode);
    const std::string_view data = track_data(file, file.tracks[static_cast<std::size_t>(track)]);
    const TrackRows converted = convert_track(data, mode, settings.quantizer_value);
    say_value(console, "Quantizer", converted.quantizer);
    report_replaced_quantizer(errors, settings, mode, converted.choice);
    const RowTable& table = converted.table;
    say_value(console, "Out Note", table.count);
    report_losses(errors, table);
    report_empty_track(errors, settings, file, track, mode, table);
    return module_text(table);
}

int run(const std::vector<std::string>& args, std::ostream& console, std::ostream& errors) {
    if (answer_help_request(args, console)) return kExitSuccess;
    if (uses_options(args)) return run_with_options(args, console, errors);
    say(console, kBanner);
    say(console, kUsage);
    if (args.size() < kMinArguments || args.size() > kMaxArguments) {
        say(console, kWrongArgumentCount);
        return kExitFailure;
    }
    std::optional<std::string> module;
    const auto conversion = [&](std::string_view bytes) { module = convert(bytes, read_settings(args), console, errors); };
    if (!with_input(args[1], console, errors, conversion) || !module) return kExitFailure;
    return save_module(args[2], *module, console, errors);
}

}  // namespace quellaro
