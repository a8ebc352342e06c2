/*
 * Reads songs in, writes modules out and judges what already lies at a path by its first bytes.
 * Songs go through with_input, which lends the file's bytes to a callback, and convert_song runs
 * the conversion inside that callback. The guards rest on existing_file: refuse_midi_output asks
 * it about a name the user typed, free_module_name about names made from a song. A fault from
 * reading or writing becomes words through file_reason. No state is kept between calls, so an
 * answer holds only for the moment of the look.
 */
#include "app/song_files.hpp"

#include <algorithm>

#include "app/console.hpp"
#include "app/diagnostics.hpp"
#include "app/mapped_file.hpp"
#include "app/module_format.hpp"
#include "app/output_names.hpp"
#include "midi/midi_file.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kModuleStart = "[Module]";
constexpr std::size_t kLongestStart = 17;  // "Vortex Tracker II", longer than the MIDI and text starts
constexpr std::string_view kVgmStart = "Vgm ";
constexpr std::string_view kPsgStart = "PSG\x1A";
// A start outside this list counts as other, so a made name does not replace such a file.
constexpr std::string_view kYmStarts[] = {"YM2!", "YM3!", "YM3b", "YM4!", "YM5!", "YM6!"};  // not packed

ExistingFile register_log_kind(std::string_view start) {
    // rfind from position 0 can match only at the very start, so this is a prefix test; a start
    // shorter than the signature fails it.
    if (start.rfind(kVgmStart, 0) == 0) return ExistingFile::vgm_log;
    if (start.rfind(kPsgStart, 0) == 0) return ExistingFile::psg_log;
    for (std::string_view ym : kYmStarts) {
        if (start.rfind(ym, 0) == 0) return ExistingFile::ym_log;
    }
    return ExistingFile::other;
}

// The kind of file a name made from a song's replaces: the one its extension writes.
ExistingFile kind_named(const std::string& name) {
    // A name whose ending gives no format counts as text, so it may replace only a text module.
    switch (format_of_name(name).value_or(ModuleFormat::txt)) {
        case ModuleFormat::pt3: return ExistingFile::pt3_module;
        case ModuleFormat::vgm: return ExistingFile::vgm_log;
        case ModuleFormat::psg: return ExistingFile::psg_log;
        case ModuleFormat::ym: return ExistingFile::ym_log;
        case ModuleFormat::txt: break;
    }
    return ExistingFile::module;
}

}  // namespace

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
    // Faults without words of their own end here, with the system's message for the code.
    return status.code.message();
}

bool with_input(const std::string& argument, std::ostream& console, std::ostream& errors,
                const std::function<void(std::string_view)>& use) {
    // The mapping lives as long as this local, so `use` must not keep the view past its own
    // return.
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

TrackerOutcome convert_song(const std::string& input, const TrackerOptions& options, std::ostream& console,
                            std::ostream& errors) {
    TrackerOutcome outcome;
    const auto conversion = [&](std::string_view bytes) {
        outcome = convert_tracker(bytes, options, input, console, errors);
    };
    // The result can go unchecked: when the file is not read the callback never runs, and callers
    // find no module in the untouched outcome.
    with_input(input, console, errors, conversion);
    return outcome;
}

ExistingFile existing_file(const std::string& argument) {
    std::string start;
    const FileStatus read = read_start(path_from_argument(argument), kLongestStart, start);
    if (read.fault == FileFault::no_such_file) return ExistingFile::none;
    // Any fault but a missing file, a denied read for instance, gives other, which keeps made
    // names away from the path.
    if (!read) return ExistingFile::other;
    if (starts_as_midi(start)) return ExistingFile::midi;
    if (starts_as_pt3(start)) return ExistingFile::pt3_module;
    return start.rfind(kModuleStart, 0) == 0 ? ExistingFile::module : register_log_kind(start);
}

bool is_file(const std::string& argument) {
    std::string none;
    // A file that cannot be opened is still one: its conversion says why it cannot be read.
    const FileFault fault = read_start(path_from_argument(argument), 0, none).fault;
    return fault != FileFault::no_such_file && fault != FileFault::is_folder && fault != FileFault::not_regular;
}

bool refuse_midi_output(const std::string& argument, std::ostream& console, std::ostream& errors) {
    if (existing_file(argument) != ExistingFile::midi) return false;
    say(console, kNotWritten);
    report(errors, "will not write over '" + argument + "': it is a MIDI file; name a .txt file for the module");
    return true;
}

bool save_module(const std::string& argument, const std::string& module, std::ostream& console,
                std::ostream& errors) {
    // Nothing here looks at what is being replaced; refuse_midi_output has to be asked before.
    const FileStatus written = write_file(path_from_argument(argument), module);
    if (!written) {
        say(console, kNotWritten);
        report(errors, "cannot write '" + argument + "': " + file_reason(written));
        return false;
    }
    return true;
}

std::optional<std::string> free_module_name(const std::string& name, const NameTaken& taken) {
    // A .pt3 name replaces only a .pt3 module, a text name only a text module, a .vgm only a VGM file, ...
    const ExistingFile replaceable = kind_named(name);
    const auto usable = [replaceable, &taken](const std::string& candidate) {
        // Asked before the disk, since a module saved earlier in the batch is of the replaceable
        // kind and the next song would overwrite it. An empty function, the default, would throw
        // if called, hence the first test.
        if (taken && taken(candidate)) return false;
        const ExistingFile there = existing_file(candidate);
        // For "song.vgm" a VGM file there is replaced, while a PSG file gives false and the search
        // moves on. kind_named never returns other or midi, so neither is replaced.
        return there == ExistingFile::none || there == replaceable;
    };
    return first_usable_name(name, usable);
}

}  // namespace quellaro
