#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/console.hpp"
#include "app/console_window.hpp"
#include "app/run.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <filesystem>

#include "app/diagnostics.hpp"
#include "app/wildcards.hpp"

// Arguments arrive as UTF-16 and go on as UTF-8, so any file name works.
int wmain(int argc, wchar_t** argv) {
    // Console bytes go out as written: no LF to CR LF translation.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(std::filesystem::path(argv[i]).u8string());
    // cmd.exe hands on `*.mid` as typed: expand it as a shell would, names compared without case.
    quellaro::ExpandedArguments expanded = quellaro::expand_wildcards(args, true);
    int status = quellaro::kExitFailure;
    if (expanded.error.empty()) {
        args = std::move(expanded.args);
        status = quellaro::run(args, std::cout, std::cerr);
    } else {
        quellaro::report(std::cerr, expanded.error);
    }
    const quellaro::WindowClosing closing =
        quellaro::window_closing(quellaro::console_process_count(), quellaro::input_is_console(), args.size());
    if (closing.wait) {
        quellaro::say(std::cout, closing.text);
        std::string ignored;
        std::getline(std::cin, ignored);
    }
    return status;
}
#else
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return quellaro::run(args, std::cout, std::cerr);
}
#endif
