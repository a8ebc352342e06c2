// A console window that Windows opened for this program alone (a drop on
// quellaro.exe in Explorer, or a double-click) closes as the program exits;
// such a run waits for Enter first, so its lines can be read.
#pragma once

#include <cstddef>
#include <string>

namespace quellaro {

struct WindowClosing {
    bool wait = false;
    std::string text;  // said before waiting: the last lines of the run
};

// `console_processes`: how many processes share the console (0 when there is
// none); `input_is_console`: standard input reads that console;
// `arguments`: the command line's, program name first.
WindowClosing window_closing(std::size_t console_processes, bool input_is_console, std::size_t arguments);

// The system's answers for window_closing: 0 and false outside Windows.
std::size_t console_process_count();
bool input_is_console();

}  // namespace quellaro
