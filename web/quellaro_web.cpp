// The page's way into the converter: the program's own command line, run on
// files the page has put into the in-memory file system, with the console
// lines and the diagnostics caught as text. So the page converts, names and
// words everything exactly as the program does, with no second copy of it.
#include <emscripten/bind.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "module/text_reader.hpp"
#include "play/module_player.hpp"

namespace {

struct RunOutcome {
    int status = quellaro::kExitFailure;
    std::string console;  // standard output
    std::string errors;   // standard error: the "quellaro: " lines
};

// `args` as after the program name on a command line.
RunOutcome run_command(const std::vector<std::string>& args) {
    std::vector<std::string> line{"quellaro"};
    line.insert(line.end(), args.begin(), args.end());
    std::ostringstream console;
    std::ostringstream errors;
    RunOutcome outcome;
    outcome.status = quellaro::run(line, console, errors);
    outcome.console = console.str();
    outcome.errors = errors.str();
    return outcome;
}

// Where the player is, row by row, for the tracker view: for each row it
// plays, its play-order position, its row in the pattern and the frame it
// starts on, three numbers a row. Empty when the file is no text module.
std::vector<int> played_rows(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const quellaro::module::TextReadResult read = quellaro::module::read_text_module(bytes);
    std::vector<int> rows;
    if (!read.module) return rows;
    quellaro::play::ModulePlayer player(*read.module);
    quellaro::play::AyFrame frame;
    for (int index = 0; player.next(frame); ++index) {
        const int position = static_cast<int>(player.position());
        const int row = static_cast<int>(player.row());
        const std::size_t size = rows.size();
        if (size >= 3 && rows[size - 3] == position && rows[size - 2] == row) continue;
        rows.insert(rows.end(), {position, row, index});
    }
    return rows;
}

}  // namespace

EMSCRIPTEN_BINDINGS(quellaro) {
    emscripten::register_vector<std::string>("Arguments");
    emscripten::register_vector<int>("Numbers");
    emscripten::value_object<RunOutcome>("RunOutcome")
        .field("status", &RunOutcome::status)
        .field("console", &RunOutcome::console)
        .field("errors", &RunOutcome::errors);
    emscripten::function("run", &run_command);
    emscripten::function("playedRows", &played_rows);
}
