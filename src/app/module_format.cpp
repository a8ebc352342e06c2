#include "app/module_format.hpp"

#include <algorithm>
#include <cctype>

#include "app/console.hpp"
#include "app/diagnostics.hpp"
#include "module/pt3_reader.hpp"
#include "module/pt3_writer.hpp"
#include "module/text_writer.hpp"
#include "module/turbosound.hpp"

namespace quellaro {
namespace {

constexpr std::string_view kPt3Extension = ".pt3";
constexpr std::string_view kTextExtension = ".txt";

bool ends_in(std::string_view name, std::string_view extension) {
    if (name.size() < extension.size()) return false;
    const std::string_view end = name.substr(name.size() - extension.size());
    return std::equal(end.begin(), end.end(), extension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

std::string_view format_name(ModuleFormat format) { return format == ModuleFormat::pt3 ? "pt3" : "txt"; }

}  // namespace

bool names_pt3(std::string_view name) { return ends_in(name, kPt3Extension); }

std::string_view module_extension(ModuleFormat format) {
    return format == ModuleFormat::pt3 ? kPt3Extension : kTextExtension;
}

bool starts_as_pt3(std::string_view bytes) { return module::starts_as_pt3_module(bytes); }

ModuleFormat format_for_output(const TrackerOptions& options, std::string_view output, std::ostream& errors) {
    const std::optional<ModuleFormat> named = names_pt3(output)             ? std::optional(ModuleFormat::pt3)
                                              : ends_in(output, kTextExtension) ? std::optional(ModuleFormat::txt)
                                                                                : std::nullopt;
    if (!options.format) return named.value_or(ModuleFormat::txt);
    if (named && named != options.format) {
        report(errors, "--format " + std::string(format_name(*options.format)) + " writes the module as ." +
                           std::string(format_name(*options.format)) + ", though its name ends in ." +
                           std::string(format_name(*named)));
    }
    return *options.format;
}

std::optional<std::string> module_bytes(const module::Module& module, ModuleFormat format, std::ostream& console,
                                        std::ostream& errors, const module::Module* second) {
    if (format == ModuleFormat::txt) return second ? module::turbosound_text(module, *second) : module::module_text(module);
    module::Pt3Bytes pt3 = second ? module::turbosound_pt3(module, *second) : module::pt3_module(module);
    if (!pt3.ok()) {
        say(console, kNotWritten);
        report(errors, "the module does not fit a .pt3, so nothing is written: " + pt3.error);
        return std::nullopt;
    }
    return std::move(pt3.bytes);
}

void say_format(std::ostream& console, ModuleFormat format, std::size_t bytes) {
    if (format != ModuleFormat::pt3) return;
    say(console, "Module written as .pt3, " + std::to_string(bytes) + " bytes\n");
}

}  // namespace quellaro
