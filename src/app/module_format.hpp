// The form a module is saved in, the text module, the binary .pt3 or a
// register form: chosen by --format or by the output's name, and the
// module's bytes in that form.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/options.hpp"
#include "module/module.hpp"

namespace quellaro {

// Whether a file name ends in ".pt3", in any case.
bool names_pt3(std::string_view name);

// The format an output's name ends in (".txt", ".pt3", ".vgm", ".psg" or ".ym", in any case).
std::optional<ModuleFormat> format_of_name(std::string_view name);

// The extension of a module name made from a song's: ".txt", ".pt3", ".vgm", ...
std::string_view module_extension(ModuleFormat format);

// Whether a file's first bytes are a .pt3 module's header.
bool starts_as_pt3(std::string_view bytes);

// The option form's format for the output the user typed: --format when
// given (with a note to `errors` when the name says otherwise), else the
// name's ending.
ModuleFormat format_for_output(const TrackerOptions& options, std::string_view output, std::ostream& errors);

// The module in the format, with `second` the TurboSound pair of the two;
// nullopt, after saying why, when the format cannot hold it.
std::optional<std::string> module_bytes(const module::Module& module, ModuleFormat format, std::ostream& console,
                                        std::ostream& errors, const module::Module* second = nullptr);

// A note to `errors` when --chip or --clock is given for a form that has no chip.
void report_unused_chip(const TrackerOptions& options, ModuleFormat format, std::ostream& errors);

// The module in the option form's format (a register form played from it,
// `song_name` in its tags); nullopt bytes, after saying why, when it cannot be written.
struct FormOutput {
    std::optional<std::string> bytes;
    std::size_t frames = 0;  // of a register form
};
FormOutput form_bytes(const module::Module& module, const TrackerOptions& options, std::string_view song_name,
                      std::ostream& console, std::ostream& errors, const module::Module* second = nullptr);

// "Module written as .pt3, N bytes" after a .pt3 is saved, "..., 3:12" after
// a register form of `frames`; nothing for text.
void say_format(std::ostream& console, ModuleFormat format, std::size_t bytes, std::size_t frames = 0);

}  // namespace quellaro
