/*
 * Decides whether a run waits for Enter before its console window closes, from two facts the
 * system queries below supply.
 */
#include "app/console_window.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace quellaro {

WindowClosing window_closing(std::size_t console_processes, bool input_is_console, std::size_t arguments) {
    // From a console the shell shares it, so more than one process is attached.
    if (console_processes != 1 || !input_is_console) return {};
    std::string text;
    if (arguments <= 1) text = "Drop a MIDI file on quellaro.exe to convert it.\n";
    return {true, text + "Press Enter to close this window.\n"};
}

#ifdef _WIN32

std::size_t console_process_count() {
    // Two slots suffice: with more processes the call returns the number needed, which is still
    // not 1.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2);
}

bool input_is_console() {
    // The call fails for a pipe or a file, so redirected input counts as no console.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

#else

std::size_t console_process_count() { return 0; }
bool input_is_console() { return false; }

#endif

}  // namespace quellaro
