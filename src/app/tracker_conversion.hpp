// The tracker-style conversion and the song listing: from the file's bytes
// and the options to a module (text or .pt3) and the console lines that describe it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options.hpp"
#include "module/module.hpp"
#include "midi/midi_file.hpp"

namespace quellaro {

struct TrackerOutcome {
    std::optional<std::string> module;  // text or .pt3, as options.format says; nullopt when nothing is to be written
    bool usage_error = false;           // the options ask for what the file does not hold
    std::optional<module::Module> in_memory;  // the same module, for the player
    std::size_t frames = 0;                   // of a register form: the frames it holds
    std::optional<module::Module> second_chip;  // with --chips 2: the TurboSound pair's second module

    const module::Module* second() const { return second_chip ? &*second_chip : nullptr; }
};

// Loads the file for the option form, saying why it cannot be used (as the
// plain form does, or that its division gives no time); nullopt then.
std::optional<MidiFile> load_song(std::string_view midi_bytes, std::string_view input_name, std::ostream& console,
                                  std::ostream& errors);

// Converts with the options: the song stage plans it once and the plan's
// lines are said, the rows stage builds the rows into the module stage's
// patterns in one walk, and what the module keeps is said. Console lines to
// `console`, the "quellaro: " lines to `errors`. `input_name` is the input as given, for the default title.
TrackerOutcome convert_tracker(std::string_view midi_bytes, const TrackerOptions& options, std::string_view input_name,
                               std::ostream& console, std::ostream& errors);

// Prints what the file holds, track by track; false when it cannot be read
// (in song_listing.cpp).
bool list_song(std::string_view midi_bytes, std::string_view input_name, std::ostream& console, std::ostream& errors);

}  // namespace quellaro
