#include "app/run.hpp"

#include <sstream>
#include <string_view>

#include "app/arguments.hpp"
#include "app/conversion_diagnostics.hpp"
#include "app/diagnostics.hpp"
#include "app/file_io.hpp"
#include "midi/midi_file.hpp"
#include "module/module_writer.hpp"
#include "rows/rows.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kBanner = "Quellaro " QUELLARO_VERSION " - MIDI to Vortex Tracker II text module converter\n";
constexpr std::string_view kUsage =
    "Use: Quellaro.exe input.mid out.txt channal mode quantizer\n"
    "Channal - channal number, mode - from 0 to 3, quantizer - value\n\n";
constexpr std::string_view kWrongArgumentCount = "Too many or too less arguments. Exit now...\n";
constexpr std::string_view kNotMidi = "File not read or not MIDI. Exit now...\n";
constexpr std::string_view kDamaged = "File damaged or truncated. Exit now...\n";
constexpr std::string_view kNoTrack = "No track in file. Exit now...\n";
constexpr std::string_view kNotWritten = "File not written. Exit now...\n";

constexpr std::size_t kMinArguments = 3;  // program, input, output
constexpr std::size_t kMaxArguments = 6;  // ... track, mode, quantizer value
constexpr std::int32_t kHighestMode = 3;

// Writes a message at once, each LF as CR LF.
void say(std::ostream& console, std::string_view text) {
    for (char c : text) {
        if (c == '\n') console << '\r';
        console << c;
    }
    console.flush();
}

template <typename Number>
void say_value(std::ostream& console, std::string_view label, Number value) {
    std::ostringstream line;
    line << label << '=' << value << '\n';
    say(console, line.str());
}

std::int32_t settle_track(std::int32_t track, std::uint16_t track_count) {
    return track < 0 || track >= track_count ? 0 : track;
}

std::int32_t settle_mode(std::int32_t mode) { return mode < 0 || mode > kHighestMode ? 0 : mode; }

// Handles -h, --help and --version; false for any other argument list.
bool answer_info_request(const std::vector<std::string>& args, std::ostream& console) {
    if (args.size() != 2) return false;
    if (args[1] == "--version") {
        say(console, kBanner);
        return true;
    }
    if (args[1] != "-h" && args[1] != "--help") return false;
    say(console, kBanner);
    say(console, kUsage);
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
    if (answer_info_request(args, console)) return kExitSuccess;
    say(console, kBanner);
    say(console, kUsage);
    if (args.size() < kMinArguments || args.size() > kMaxArguments) {
        say(console, kWrongArgumentCount);
        return kExitFailure;
    }
    std::optional<std::string> module;
    {
        MappedFile input;  // released before the module is written, so the output may be the input
        const FileStatus read = read_file(path_from_argument(args[1]), input);
        if (!read) {
            say(console, kNotMidi);
            report(errors, "cannot read '" + args[1] + "': " + file_reason(read));
            return kExitFailure;
        }
        module = convert(input.bytes(), read_settings(args), console, errors);
    }
    if (!module) return kExitFailure;
    const FileStatus written = write_file(path_from_argument(args[2]), *module);
    if (!written) {
        say(console, kNotWritten);
        report(errors, "cannot write '" + args[2] + "': " + file_reason(written));
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace quellaro
