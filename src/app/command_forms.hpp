// Which form a command line takes: the plain form, the option form, one song
// converted beside itself, or a batch of songs. One table of rules decides,
// and the usage text is made from the same table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.hpp"

namespace quellaro {

enum class Form {
    plain,     // input, output and the numbers, as the converter always took them
    option,    // options with an input and an output, --list, --help, --version or an option error
    one_song,  // one song, its module named after it
    batch,     // several songs (or any with --output-dir), each module named after its song
};

// What the form depends on, read from the command line and the files it names.
struct CommandShape {
    bool options = false;        // some argument starts with "--" (or "-h" stands alone)
    bool converts = false;       // with options: they ask for a conversion
    std::size_t files = 0;       // the arguments that are not options
    bool first_is_file = false;  // the first of them names an existing regular file
    bool all_midi = false;       // every one of them is a file that starts as a MIDI file does
    bool output_dir = false;     // --output-dir is given
};

struct FormRule {
    Form form;
    std::string_view usage;  // the command line as the help shows it
    std::string_view what;   // what it does
    bool (*applies)(const CommandShape& shape);
};

// The rules in the order they are tried; the first that applies decides.
const std::vector<FormRule>& form_rules();

Form form_of(const CommandShape& shape);

struct FormChoice {
    Form form = Form::plain;
    CommandLine line;                // the options read, for every form but the plain one
    std::vector<std::string> files;  // the arguments that are not options
};

// Reads the command line (program name first), looking at the first bytes of
// the files it names where the form depends on them.
FormChoice choose_form(const std::vector<std::string>& args);

// One line per rule: its command line and what it does.
std::string forms_usage();

}  // namespace quellaro
