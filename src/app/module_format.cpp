/*
 * Chooses the form a module is saved in and turns the module into the bytes of that form.
 * format_for_output settles the form from the options and the output's name; form_bytes then sends
 * a register form to register_file and the others to module_bytes. The bytes come back as an
 * optional, and an empty one leaves the caller nothing to save. say_format is meant for after the
 * save, as its line says the module was written. Nothing is remembered between calls.
 */
#include "app/module_format.hpp"

#include <algorithm>
#include <cctype>

#include "app/console.hpp"
#include "app/diagnostics.hpp"
#include "app/register_output.hpp"
#include "app/sound_output.hpp"
#include "module/pt3_reader.hpp"
#include "module/pt3_writer.hpp"
#include "module/text_writer.hpp"
#include "module/turbosound.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kPt3Extension = ".pt3";

// `extension` has to be in lower case, since the letters of `name` alone are lowered: "SONG.PT3"
// ends in ".pt3". The lengths are compared first because the subtraction below would wrap round
// for a shorter name.
bool ends_in(std::string_view name, std::string_view extension) {
    if (name.size() < extension.size()) return false;
    const std::string_view end = name.substr(name.size() - extension.size());
    return std::equal(end.begin(), end.end(), extension.begin(), [](char a, char b) {
        // std::tolower is undefined for negative values, which bytes from 0x80 up become where
        // char is signed.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

constexpr ModuleFormat kFormats[] = {ModuleFormat::txt, ModuleFormat::pt3, ModuleFormat::vgm, ModuleFormat::psg,
                                     ModuleFormat::ym};

std::string_view format_name(ModuleFormat format) { return module_extension(format).substr(1); }

}  // namespace

bool names_pt3(std::string_view name) { return ends_in(name, kPt3Extension); }

std::optional<ModuleFormat> format_of_name(std::string_view name) {
    for (ModuleFormat format : kFormats) {
        if (ends_in(name, module_extension(format))) return format;
    }
    return std::nullopt;
}

std::string_view module_extension(ModuleFormat format) {
    switch (format) {
        case ModuleFormat::pt3: return kPt3Extension;
        case ModuleFormat::vgm: return ".vgm";
        case ModuleFormat::psg: return ".psg";
        case ModuleFormat::ym: return ".ym";
        case ModuleFormat::txt: break;
    }
    return ".txt";
}

bool starts_as_pt3(std::string_view bytes) { return module::starts_as_pt3_module(bytes); }

ModuleFormat format_for_output(const TrackerOptions& options, std::string_view output, std::ostream& errors) {
    const std::optional<ModuleFormat> named = format_of_name(output);
    // Without --format, a name with no known ending gives the text form.
    if (!options.format) return named.value_or(ModuleFormat::txt);
    if (named && named != options.format) {
        report(errors, "--format " + std::string(format_name(*options.format)) + " writes the module as ." +
                           std::string(format_name(*options.format)) + ", though its name ends in ." +
                           std::string(format_name(*named)));
    }
    return *options.format;
}

void report_unused_chip(const TrackerOptions& options, ModuleFormat format, std::ostream& errors) {
    // With --wav the chip shapes the sound, so the options count even when the module itself is
    // text.
    if ((!options.chip && !options.clock) || is_register_form(format) || options.wav) return;
    report(errors, "--chip and --clock set the chip of the sound (--wav) and of a .vgm, .psg or .ym; a ." +
                       std::string(format_name(format)) +
                       " module has no clock of its own (the tracker's player sets it), so they change nothing here");
}

FormOutput form_bytes(const module::Module& module, const TrackerOptions& options, std::string_view song_name,
                      std::ostream& console, std::ostream& errors, const module::Module* second) {
    // The output's name is not looked at here: unless options.format is set the form is text, so a
    // choice made from the name has to be put in the options first.
    const ModuleFormat format = options.format.value_or(ModuleFormat::txt);
    if (!is_register_form(format)) return {module_bytes(module, format, console, errors, second), 0};
    RegisterFile file = register_file(module, format, options.chip_setup(), song_name, errors, second);
    if (!file.bytes) say(console, kNotWritten);
    return {std::move(file.bytes), file.frames};
}

std::optional<std::string> module_bytes(const module::Module& module, ModuleFormat format, std::ostream& console,
                                        std::ostream& errors, const module::Module* second) {
    // Whatever is not txt becomes a .pt3 below, so a register form has to go through form_bytes.
    if (format == ModuleFormat::txt) return second ? module::turbosound_text(module, *second) : module::module_text(module);
    module::Pt3Bytes pt3 = second ? module::turbosound_pt3(module, *second) : module::pt3_module(module);
    if (!pt3.ok()) {
        say(console, kNotWritten);
        report(errors, "the module does not fit a .pt3, so nothing is written: " + pt3.error);
        return std::nullopt;
    }
    // The move is spelled out because a member of a local would otherwise be copied on return.
    return std::move(pt3.bytes);
}

void say_format(std::ostream& console, ModuleFormat format, std::size_t bytes, std::size_t frames) {
    if (format == ModuleFormat::txt) return;
    std::string line = "Module written as " + std::string(module_extension(format)) + ", " + std::to_string(bytes) +
                       " bytes";
    if (is_register_form(format)) line += ", " + duration_text(frames);
    say(console, line + "\n");
}

}  // namespace quellaro
