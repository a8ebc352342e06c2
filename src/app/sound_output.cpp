/*
 * Turns modules into WAV sound and finds the file it goes to. A module comes either from a
 * conversion, already in memory, or from a file through run_module_sound, which reads it as PT3 or
 * text. render_sound plays it into frames and then into WAV bytes, held whole in a SoundFile, and
 * write_sound saves them. A typed name is used as it stands once refuse_typed lets it pass;
 * without one, a name is made from the module's and numbered if something other than a WAV file is
 * there. Failures are reported where they occur, so callers only pass on the empty result.
 */
#include "app/sound_output.hpp"

#include <vector>

#include "app/console.hpp"
#include "app/diagnostics.hpp"
#include "app/file_io.hpp"
#include "app/output_names.hpp"
#include "app/run.hpp"
#include "app/song_files.hpp"
#include "module/pt3_reader.hpp"
#include "module/text_reader.hpp"
#include "play/module_player.hpp"
#include "play/sound_render.hpp"
#include "play/wav_writer.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kModuleExtensions[] = {".txt", ".pt3", ".vgm", ".psg", ".ym"};
constexpr std::string_view kSoundExtension = ".wav";
// 4 + 4 + 4 bytes, all that is read of a file to tell whether it is a WAV.
constexpr std::size_t kWavSignatureLength = 12;  // RIFF, size, WAVE
constexpr std::uint32_t kSecondsPerMinute = 60;
// The longest sound written: 20 minutes, 424 MB of samples and file in memory.
constexpr std::size_t kMostFrames = 20 * kSecondsPerMinute * play::kFrameRate;

enum class SoundTarget { free, sound, other };

SoundTarget sound_target(const std::string& name) {
    std::string start;
    const FileStatus read = read_start(path_from_argument(name), kWavSignatureLength, start);
    if (read.fault == FileFault::no_such_file) return SoundTarget::free;
    if (read && play::looks_like_wav(start)) return SoundTarget::sound;
    // A file that is there but cannot be read lands here too, so it is kept rather than taken for
    // free.
    return SoundTarget::other;
}

// "song.txt", "song.pt3" and the register forms' "song.vgm" → "song.wav"; any other name gets ".wav" added.
std::string sound_name_of(std::string_view module_name) {
    for (std::string_view extension : kModuleExtensions) {
        // The name must be longer than the extension, so a bare ".txt" is left whole and becomes
        // ".txt.wav".
        if (module_name.size() > extension.size() &&
            module_name.substr(module_name.size() - extension.size()) == extension) {
            module_name.remove_suffix(extension.size());
            // One extension at most comes off: "song.pt3.txt" gives "song.pt3.wav", where going on
            // would also strip ".pt3".
            break;
        }
    }
    return std::string(module_name) + std::string(kSoundExtension);
}

// `name` when it is free or a WAV file, else the first free "name (N).wav".
std::optional<std::string> free_sound_name(const std::string& name) {
    return first_usable_name(name,
                             [](const std::string& candidate) { return sound_target(candidate) != SoundTarget::other; });
}

// Saves the rendered sound; the console line names `shown`.
bool save_sound(const std::string& name, const SoundFile& sound, std::ostream& console, std::ostream& errors,
                const std::string& shown) {
    // True when rendering stopped at kMostFrames. This is a notice, not a failure: a module of 25
    // minutes reports 25:00 and 20:00, and the first 20 minutes are still saved.
    if (sound.total_frames > sound.frames) {
        report(errors, "the module plays for " + duration_text(sound.total_frames) + "; its sound stops after " +
                           duration_text(sound.frames));
    }
    const FileStatus written = write_file(path_from_argument(name), sound.wav);
    if (!written) {
        report(errors, "cannot write '" + name + "': " + file_reason(written));
        return false;
    }
    say(console, "Sound written to " + shown + ", " + duration_text(sound.frames) + "\n");
    return true;
}

// A typed name is written over unless a song or a module is there.
bool refuse_typed(const std::string& typed, std::ostream& errors) {
    const ExistingFile there = existing_file(typed);
    if (there != ExistingFile::midi && there != ExistingFile::module) return false;
    report(errors, "will not write the sound over '" + typed + "': it is a " +
                       (there == ExistingFile::midi ? "MIDI file" : "module") + "; name a .wav file for the sound");
    return true;
}

// Returns the name really used, which may be a numbered one and not `made`.
std::optional<std::string> save_named(const std::string& made, const SoundFile& sound, std::ostream& console,
                                      std::ostream& errors) {
    const std::optional<std::string> name = free_sound_name(made);
    if (!name) {
        report(errors, "no free name for the sound: '" + made + "' and its numbered names are taken");
        return std::nullopt;
    }
    // Only the console line carries the explanation; the file is written under the plain *name.
    const std::string shown = *name == made ? *name : *name + " (" + made + " is not a WAV file, so it is kept)";
    if (!save_sound(*name, sound, console, errors, shown)) return std::nullopt;
    return name;
}

}  // namespace

std::string duration_text(std::size_t frames) {
    // Half a second is added before the division, so it rounds to the nearest second. Rounding
    // before the split into minutes keeps the seconds below 60: 59.7 s becomes 60, shown as
    // "1:00", and 65 s shows as "1:05".
    const std::size_t seconds = (frames + play::kFrameRate / 2) / play::kFrameRate;
    const std::size_t rest = seconds % kSecondsPerMinute;
    return std::to_string(seconds / kSecondsPerMinute) + ':' + (rest < 10 ? "0" : "") + std::to_string(rest);
}

SoundFile render_sound(const module::Module& module, play::StereoLayout layout, const play::ChipSetup& chip,
                       const module::Module* second) {
    SoundFile sound;
    // play_frames also fills total_frames with the module's full length, which save_sound compares
    // with the frames really played.
    std::vector<std::vector<play::AyFrame>> chips{play::play_frames(module, kMostFrames, sound.total_frames)};
    sound.frames = chips[0].size();
    // The first module sets the length: the second chip's is looped to the same number of frames,
    // so sound.frames must be set by now. A null `second` leaves a single chip.
    if (second) chips.push_back(play::play_looped_frames(*second, sound.frames));
    sound.wav = play::wav_bytes(play::render_chips(chips, layout, chip).samples, play::kSampleRate);
    return sound;
}

SoundFile render_sound(const module::Module& module, const TrackerOptions& options, const module::Module* second) {
    return render_sound(module, options.stereo, options.chip_setup(), second);
}

std::optional<module::ChipModules> module_of_text(std::string_view text, std::string_view name, std::ostream& errors) {
    module::TextReadResult read = module::read_text_module(text);
    if (!read.module) {
        report(errors, "cannot play '" + std::string(name) + "': " + module::describe_refusal(read));
        return std::nullopt;
    }
    // `second` stays empty when the text held a module for one chip only.
    return module::ChipModules{std::move(*read.module), std::move(read.second)};
}

std::optional<module::ChipModules> module_of_file(std::string_view bytes, std::string_view name, std::ostream& errors) {
    // Whatever does not start as PT3 is tried as text, so the refusal of an unrelated file comes
    // from the text reader.
    if (!module::starts_as_pt3_module(bytes)) return module_of_text(bytes, name, errors);
    module::Pt3ReadResult read = module::read_pt3_module(bytes);
    if (!read.module) {
        report(errors, "cannot play '" + std::string(name) + "': " + read.why);
        return std::nullopt;
    }
    return module::ChipModules{std::move(*read.module), std::move(read.second)};
}

std::optional<std::string> write_sound(const std::string& typed, const std::string& module_name,
                                       const SoundFile& sound, std::ostream& console, std::ostream& errors) {
    if (typed.empty()) return save_named(sound_name_of(module_name), sound, console, errors);
    // The refusal is tested first, and the short circuit keeps save_sound from touching a file
    // that must stay.
    if (refuse_typed(typed, errors) || !save_sound(typed, sound, console, errors, typed)) return std::nullopt;
    return typed;
}

std::optional<std::string> write_sound_named_after(const std::string& input, const SoundFile& sound,
                                                   const TrackerOptions& options, std::ostream& console,
                                                   std::ostream& errors) {
    // The name comes from the song, not from where its module went: a module that had to take a
    // numbered name does not by itself number the sound.
    const std::string module_name =
        options.output_dir ? module_name_in(input, *options.output_dir) : module_name_for(input);
    // A missing --wav value and an empty one are the same to write_sound: both ask for a made
    // name.
    return write_sound(options.wav.value_or(""), module_name, sound, console, errors);
}

bool is_module_file(const std::string& argument) {
    const ExistingFile there = existing_file(argument);
    // Register logs give false, as module_of_file has readers for the PT3 and text forms only.
    return there == ExistingFile::module || there == ExistingFile::pt3_module;
}

int run_module_sound(const std::string& input, const TrackerOptions& options, std::ostream& console,
                     std::ostream& errors) {
    say(console, banner());
    std::optional<module::ChipModules> module;
    const auto reading = [&](std::string_view bytes) { module = module_of_file(bytes, input, errors); };
    // Either the file could not be read or its module was refused; both have been reported by now,
    // so the exit status is all that is left to give.
    if (!with_input(input, console, errors, reading) || !module) return kExitFailure;
    // Without --output-dir the input's own name is the base, so "tune.pt3" gives "tune.wav" beside
    // it.
    const std::string beside = options.output_dir ? module_name_in(input, *options.output_dir) : input;
    // The input's mapping is already released here, and `module` owns both chips' modules until
    // the rendering is done.
    return write_sound(options.wav.value_or(""), beside,
                       render_sound(module->first, options, module->second ? &*module->second : nullptr), console, errors)
               ? kExitSuccess
               : kExitFailure;
}

}  // namespace quellaro
