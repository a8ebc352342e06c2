// The command line of the tracker-style conversion and of --list: options
// as "--name value" or "--name=value", before or after the file names, "--"
// ending them. Each option's checks live in one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "midi/song_info.hpp"

namespace quellaro {

constexpr std::uint64_t kMaxRowsPerBeat = 48;
constexpr std::uint32_t kMaxSpeed = 255;
constexpr std::size_t kMaxTitleLength = 32;

// What the tracker-style conversion is asked for; an empty optional is "auto".
struct TrackerOptions {
    std::optional<std::size_t> track;
    ChannelMask channels = kAllButDrums;
    std::optional<std::uint64_t> rows_per_beat;
    std::optional<std::uint8_t> speed;
    std::optional<std::size_t> pattern_rows;
    bool volumes = true;
    std::optional<std::string> title;
    std::optional<std::string> output_dir;  // where modules named after their songs go
};

enum class Command { plain, convert, list, help, version, error };

struct CommandLine {
    Command command = Command::plain;
    std::vector<std::string> files;  // the arguments that are not options
    TrackerOptions options;
    std::string error;  // for Command::error: what was wrong and what is allowed
};

// Whether the arguments (program name first) use options at all; without
// any, the plain form reads them.
bool uses_options(const std::vector<std::string>& args);

// Reads an option command line (program name first).
CommandLine parse_options(const std::vector<std::string>& args);

// Channels as "1-9,11-16": numbers 1 to 16 and ranges, comma-separated.
std::optional<ChannelMask> parse_channels(const std::string& text);

// The option lines of the help text, one option a line.
std::string options_help();

}  // namespace quellaro
