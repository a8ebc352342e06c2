// The converter's run sequence: every console message, the reading and
// writing of files, and the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quellaro {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// The numeric options as read from the command line, before range checks.
struct Settings {
    // The numbers alone, as a conversion without a command line takes them.
    Settings(std::int32_t track_number = 0, std::int32_t mode_number = 0, float value = 1.0f)
        : track(track_number), mode(mode_number), quantizer_value(value) {}

    std::int32_t track = 0;
    std::int32_t mode = 0;
    float quantizer_value = 1.0f;
    // The arguments as given, for diagnostics: the file names (empty when
    // unknown) and the text of each numeric option (none when left out).
    std::string input_name;
    std::string output_name;
    std::optional<std::string> track_text;
    std::optional<std::string> mode_text;
    std::optional<std::string> quantizer_text;
};

// The settings of a command line of 3 to 6 arguments (program name first).
Settings read_settings(const std::vector<std::string>& args);

// Converts a MIDI file's bytes to module text, writing the console lines to
// `console` and the "quellaro: " diagnostic lines to `errors` as it goes;
// nullopt, after the message that says why, when the file cannot be converted.
std::optional<std::string> convert(std::string_view midi_bytes, const Settings& settings, std::ostream& console,
                                   std::ostream& errors);

// "Quellaro <version> - ..." and a line end: the first console line of every form.
std::string_view banner();

// The whole program: `args` as main receives them (program name first);
// console lines go to `console` (standard output), diagnostics to `errors`
// (standard error).
int run(const std::vector<std::string>& args, std::ostream& console, std::ostream& errors);

}  // namespace quellaro
