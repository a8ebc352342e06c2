/*
 * Picks the form of a command line and builds the usage text from one ordered rule table.
 * choose_form gathers the file arguments, shape_of condenses them, the options and what the files
 * hold into a CommandShape, and form_of returns the form of the first rule that accepts it. A
 * single file name is only checked to be a file, while two or more are checked for MIDI contents.
 */
#include "app/command_forms.hpp"

#include <algorithm>

#include "app/song_files.hpp"

namespace quellaro {
namespace {

constexpr std::size_t kUsageColumn = 38;  // where the words of each usage line start

bool several_songs(const CommandShape& s) { return s.files >= 2 && s.all_midi; }

// Later tests lean on earlier ones having failed: options that ask for no conversion stop at the
// third rule, and --output-dir makes even one song a batch before the one-song rule is tried. For
// in.mid and an out.txt that is not MIDI, all_midi is false, so without options they reach the
// plain form.
const std::vector<FormRule> kRules = {
    {Form::one_song, "quellaro song.mid", "converts as --auto does, into song.txt beside it",
     [](const CommandShape& s) { return !s.options && s.files == 1 && s.first_is_file; }},
    {Form::batch, "quellaro a.mid b.mid ...", "converts each song so, into a .txt beside it",
     [](const CommandShape& s) { return !s.options && several_songs(s); }},
    {Form::option, "quellaro --list song.mid", "shows what each track holds",
     [](const CommandShape& s) { return s.options && !s.converts; }},
    {Form::batch, "quellaro [options] a.mid b.mid ...", "the same with options; --output-dir DIR: into DIR",
     [](const CommandShape& s) { return s.options && (s.output_dir || several_songs(s)); }},
    {Form::one_song, "quellaro [options] song.mid", "converts with the options, into song.txt",
     [](const CommandShape& s) { return s.options && s.files == 1; }},
    {Form::option, "quellaro [options] in.mid out.txt", "converts with the options, into out.txt",
     [](const CommandShape& s) { return s.options; }},
    {Form::plain, "quellaro in.mid out.txt [track [mode [quantizer]]]", "the plain form: the track in equal rows",
     [](const CommandShape&) { return true; }},
};

bool is_midi_file(const std::string& argument) { return existing_file(argument) == ExistingFile::midi; }

// Without options, converts comes from a default CommandLine; the rules read it only when options
// is set.
CommandShape shape_of(const std::vector<std::string>& files, bool options, const CommandLine& line) {
    CommandShape shape;
    shape.options = options;
    shape.converts = line.command == Command::convert;
    shape.files = files.size();
    shape.output_dir = line.options.output_dir.has_value();
    shape.first_is_file = files.size() == 1 && is_file(files[0]);
    // The size test is needed because all_of is true for an empty list.
    shape.all_midi = files.size() >= 2 && std::all_of(files.begin(), files.end(), is_midi_file);
    return shape;
}

}  // namespace

const std::vector<FormRule>& form_rules() { return kRules; }

Form form_of(const CommandShape& shape) {
    for (const FormRule& rule : kRules) {
        if (rule.applies(shape)) return rule.form;
    }
    return Form::plain;
}

FormChoice choose_form(const std::vector<std::string>& args) {
    FormChoice choice;
    if (args.size() == 2 && args[1] == "-h") {
        choice.form = Form::option;
        choice.line.command = Command::help;
        return choice;
    }
    const bool options = uses_options(args);
    if (options) choice.line = parse_options(args);
    if (options) {
        choice.files = choice.line.files;
    } else {
        // Skips the program name; min keeps the iterator in range when args is empty.
        choice.files.assign(args.begin() + std::min<std::size_t>(1, args.size()), args.end());
    }
    choice.form = form_of(shape_of(choice.files, options, choice.line));
    return choice;
}

std::string forms_usage() {
    std::string text;
    for (const FormRule& rule : kRules) {
        std::string line = "  " + std::string(rule.usage);
        // The plain form takes 52 characters with its indent, so its words move down; "quellaro
        // song.mid" takes 19 and is padded to 38.
        if (line.size() >= kUsageColumn) {  // a long command line: its words go on the next
            text += line + "\n";
            line.clear();
        }
        line.resize(kUsageColumn, ' ');
        text += line + std::string(rule.what) + "\n";
    }
    return text;
}

}  // namespace quellaro
