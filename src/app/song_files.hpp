// The files around a conversion: the song read for it, the module saved from
// it, and what an existing file at a module's path is, so that a MIDI file is
// never replaced and a name the user did not type never replaces anything
// but a module.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/file_io.hpp"
#include "app/options.hpp"
#include "app/tracker_conversion.hpp"

namespace quellaro {

// The words for a file failure, the same on every system for the faults users meet.
std::string file_reason(const FileStatus& status);

// Maps the input and hands its bytes to `use`, releasing them before it
// returns, so the output may be the input; false, after saying why, when the
// file cannot be read.
bool with_input(const std::string& argument, std::ostream& console, std::ostream& errors,
                const std::function<void(std::string_view)>& use);

// The option form's conversion of the song file `input`, console lines and all.
TrackerOutcome convert_song(const std::string& input, const TrackerOptions& options, std::ostream& console,
                            std::ostream& errors);

// What is at a path already: judged from its first bytes alone.
enum class ExistingFile { none, module, pt3_module, midi, vgm_log, psg_log, ym_log, other };
ExistingFile existing_file(const std::string& argument);

// Whether the argument names an existing regular file (links followed).
bool is_file(const std::string& argument);

// Whether a MIDI file is at the output the user typed, after saying that it
// is kept: checked before the conversion, so nothing is spent on a module
// that cannot be saved.
bool refuse_midi_output(const std::string& argument, std::ostream& console, std::ostream& errors);

// Saves the module at the name the user typed; false, after saying why, when
// it is not written.
bool save_module(const std::string& argument, const std::string& module, std::ostream& console,
                std::ostream& errors);

// The name a module made from a song's name goes to: `name` when it is free
// or a file of its form (text, or .pt3, .vgm, .psg, .ym by the name's end), else the
// first "name (N).txt" that is; nullopt when none is. A name `taken` says is
// given to another song of the batch is never free.
using NameTaken = std::function<bool(const std::string&)>;
std::optional<std::string> free_module_name(const std::string& name, const NameTaken& taken = nullptr);

}  // namespace quellaro
