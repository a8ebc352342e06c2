/*
 * Decides which form of the command line was used, runs it and returns the exit code. Modules
 * given as input are picked out first, to be played; everything else goes to the plain form, the
 * option form, the single song or the batch. The plain form passes its arguments through
 * read_settings and convert, the option form through convert_song, and both save only after a
 * module has come back. Progress goes to `console`, while reasons for failures and notes on
 * replaced settings go to `errors`.
 */
#include "app/run.hpp"

#include <sstream>
#include <string_view>

#include "app/arguments.hpp"
#include "app/command_forms.hpp"
#include "app/console.hpp"
#include "app/conversion_diagnostics.hpp"
#include "app/diagnostics.hpp"
#include "app/file_io.hpp"
#include "app/module_format.hpp"
#include "app/options.hpp"
#include "app/register_output.hpp"
#include "app/song_batch.hpp"
#include "app/song_files.hpp"
#include "app/sound_output.hpp"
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
constexpr std::string_view kDrop = "On Windows, drop MIDI files on quellaro.exe. Or type:\n";
constexpr std::string_view kWrongArgumentCount = "Too many or too less arguments. Exit now...\n";

constexpr std::size_t kMinArguments = 3;  // program, input, output
constexpr std::size_t kMaxArguments = 6;  // ... track, mode, quantizer value
constexpr std::int32_t kHighestMode = 3;

// Tracks count from 0: of 3 tracks, 2 is kept, while 3 and -1 become 0. A file without tracks also
// gives 0, though no such track exists, so the caller has to test for that.
std::int32_t settle_track(std::int32_t track, std::uint16_t track_count) {
    return track < 0 || track >= track_count ? 0 : track;
}

// A mode out of range falls back to 0, not to the nearest one: 4 gives 0 rather than 3.
std::int32_t settle_mode(std::int32_t mode) { return mode < 0 || mode > kHighestMode ? 0 : mode; }

void say_help(std::ostream& console) {
    say(console, kBanner);
    say(console, kDrop);
    say(console, forms_usage());
    say(console, "\nOptions:\n");
    say(console, options_help());
}

// Needs at least two names in line.files, the input and then the output; a third is taken for a
// leftover of the plain form and refused.
int run_tracker_conversion(const CommandLine& line, std::ostream& console, std::ostream& errors) {
    say(console, kBanner);
    if (line.files.size() > 2) {
        report(errors, "options do not combine with the plain form's track, mode and quantizer ('" + line.files[2] +
                           "')");
        say(console, forms_usage());
        return kExitFailure;
    }
    if (refuse_midi_output(line.files[1], console, errors)) return kExitFailure;
    // The copy carries the settled format, which the output's name may have chosen, into
    // convert_song; line.options stays as parsed and serves the sound.
    TrackerOptions options = line.options;
    options.format = format_for_output(line.options, line.files[1], errors);
    report_unused_chip(options, *options.format, errors);
    const TrackerOutcome outcome = convert_song(line.files[0], options, console, errors);
    if (outcome.usage_error) say(console, forms_usage());
    if (!outcome.module) return kExitFailure;
    if (!save_module(line.files[1], *outcome.module, console, errors)) return kExitFailure;
    say_format(console, *options.format, outcome.module->size(), outcome.frames);
    if (!line.options.wav) return kExitSuccess;
    // The sound is rendered from the module kept in memory, not from the saved bytes, so in_memory
    // has to be filled whenever outcome.module is.
    const SoundFile sound = render_sound(*outcome.in_memory, line.options, outcome.second());
    return write_sound(*line.options.wav, line.files[1], sound, console, errors) ? kExitSuccess : kExitFailure;
}

int run_listing(const CommandLine& line, std::ostream& console, std::ostream& errors) {
    bool listed = false;
    const auto listing = [&](std::string_view bytes) { listed = list_song(bytes, line.files[0], console, errors); };
    // with_input has to stand first: it runs the callback that sets `listed`. Success needs both
    // the input read and the song listed.
    return with_input(line.files[0], console, errors, listing) && listed ? kExitSuccess : kExitFailure;
}
int run_with_options(const CommandLine& line, std::ostream& console, std::ostream& errors) {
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
        // The plain command has no work of its own here and leaves by the same failing exit as an
        // error.
        case Command::plain:
        case Command::error:
            break;
    }
    report(errors, line.error);
    say(console, forms_usage());
    return kExitFailure;
}

int run_plain(const std::vector<std::string>& args, std::ostream& console, std::ostream& errors) {
    say(console, kBanner);
    say(console, kUsage);
    // The count includes the program name, so 3 to 6 are allowed. This check also guards the reads
    // of args[1] and args[2] here and in read_settings.
    if (args.size() < kMinArguments || args.size() > kMaxArguments) {
        say(console, kWrongArgumentCount);
        return kExitFailure;
    }
    if (refuse_midi_output(args[2], console, errors)) return kExitFailure;
    // Only a note: the conversion goes on and writes the text module under the name typed.
    if (names_pt3(args[2])) {
        report(errors, "the plain form writes the text module whatever the output's name; --format pt3 writes the "
                       "binary .pt3");
    }
    if (const std::optional<ModuleFormat> named = format_of_name(args[2]); named && is_register_form(*named)) {
        // Drops the leading dot, ".vgm" to "vgm", so that the message can use the word both as the
        // option's value and after a dot.
        const std::string form(module_extension(*named).substr(1));
        report(errors, "the plain form writes the text module whatever the output's name; --format " + form +
                           " writes the chip's registers as a ." + form);
    }
    std::optional<std::string> module;
    const auto conversion = [&](std::string_view bytes) { module = convert(bytes, read_settings(args), console, errors); };
    // The order matters: `module` is filled while with_input runs, and is still empty if the input
    // fails or convert gives nothing.
    if (!with_input(args[1], console, errors, conversion) || !module) return kExitFailure;
    return save_module(args[2], *module, console, errors) ? kExitSuccess : kExitFailure;
}

}  // namespace

// Needs at least three arguments. Those left out keep the defaults of Settings: with four, only
// the track is set. Each number travels with the text it was typed as, so both groups of size
// checks have to agree.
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
    // Has to come before the track is looked up, as settle_track answers 0 even when there are no
    // tracks. Track and mode have been printed by then, so such a file still shows them.
    if (file.tracks.empty()) {
        say(console, kNoTrack);
        report_no_track(errors, settings);
        return std::nullopt;
    }
    // The reports get the settings as asked beside the values really used, so they follow the
    // settling of both.
    report_replaced_track(errors, settings, file.track_count, track);
    report_replaced_mode(errors, settings, mode);
    const std::string_view data = track_data(file, file.tracks[static_cast<std::size_t>(track)]);
    const TrackRows converted = convert_track(data, mode, settings.quantizer_value);
    // Unlike track and mode, the quantizer is settled inside the conversion, so it can be printed
    // and reported only afterwards.
    say_value(console, "Quantizer", converted.quantizer);
    report_replaced_quantizer(errors, settings, mode, converted.choice);
    const RowTable& table = converted.table;
    say_value(console, "Out Note", table.count);
    report_losses(errors, table);
    report_empty_track(errors, settings, file, track, mode, table);
    return module_text(table);
}

std::string_view banner() { return kBanner; }

int run(const std::vector<std::string>& args, std::ostream& console, std::ostream& errors) {
    const FormChoice choice = choose_form(args);
    const TrackerOptions& options = choice.line.options;
    // A register form, or --wav, with a module (text or .pt3) as the input plays it; --output-dir makes
    // one input a batch.
    const bool one_input = choice.form == Form::one_song || (choice.form == Form::batch && choice.files.size() == 1);
    if (one_input && is_module_file(choice.files[0])) {
        // The register form is tested before --wav because its run also writes the sound; the
        // other way round, --wav would hide the format. A module with neither option goes on to
        // the switch.
        if (options.format && is_register_form(*options.format)) {
            return run_module_register_form(choice.files[0], "", options, console, errors);
        }
        if (options.wav) return run_module_sound(choice.files[0], options, console, errors);
    }
    // --format decides first, then the output's name, then txt, which is no register form:
    // "tune.pt3 out.psg" without --format is played into PSG. The size test has to precede the
    // reads of files[1].
    if (choice.form == Form::option && choice.line.command == Command::convert && choice.files.size() == 2 &&
        is_register_form(options.format.value_or(format_of_name(choice.files[1]).value_or(ModuleFormat::txt))) &&
        is_module_file(choice.files[0])) {
        return run_module_register_form(choice.files[0], choice.files[1], options, console, errors);
    }
    switch (choice.form) {
        case Form::plain: return run_plain(args, console, errors);
        case Form::option: return run_with_options(choice.line, console, errors);
        case Form::one_song: return run_one_song(choice.files[0], choice.line.options, console, errors);
        case Form::batch: return run_batch(choice.files, choice.line.options, console, errors);
    }
    return kExitFailure;
}

}  // namespace quellaro
