#include <iostream>
#include <string>
#include <vector>

#include "app/run.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Console bytes go out as written: no LF to CR LF translation.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const std::vector<std::string> args(argv, argv + argc);
    return quellaro::run(args, std::cout);
}
