// Whole runs of the program through run(), in memory: the exit status and
// what it wrote to the console and to stderr.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "test_files.hpp"

namespace program_runs {

struct Outcome {
    int status = -1;
    std::string console;
    std::string errors;
};

// `argv` as the program gets it, its own name first.
inline Outcome run_program(const std::vector<std::string>& argv) {
    std::ostringstream console;
    std::ostringstream errors;
    const int status = quellaro::run(argv, console, errors);
    return {status, console.str(), errors.str()};
}

// The command line `quellaro args...`.
inline Outcome run_args(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"quellaro"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// The command line `quellaro args...`, each argument starting with '@'
// naming a file in `dir`.
inline std::vector<std::string> in_dir(const testing_files::ScratchDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"quellaro"};
    for (const std::string& arg : args) argv.push_back(arg.rfind('@', 0) == 0 ? dir.file(arg.substr(1)).u8string() : arg);
    return argv;
}

inline Outcome run_in(const testing_files::ScratchDir& dir, const std::vector<std::string>& args) {
    return run_program(in_dir(dir, args));
}

}  // namespace program_runs
