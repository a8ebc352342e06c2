// The page's way into the converter: the program's own command line, run on
// files the page has put into the in-memory file system, with the console
// lines and the diagnostics caught as text. So the page converts, names and
// words everything exactly as the program does, with no second copy of it.
#include <emscripten/bind.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/run.hpp"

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

}  // namespace

EMSCRIPTEN_BINDINGS(quellaro) {
    emscripten::register_vector<std::string>("Arguments");
    emscripten::value_object<RunOutcome>("RunOutcome")
        .field("status", &RunOutcome::status)
        .field("console", &RunOutcome::console)
        .field("errors", &RunOutcome::errors);
    emscripten::function("run", &run_command);
}
