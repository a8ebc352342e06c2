// Writes every test fixture as NAME.mid into the folder given, for the
// fuzzer's seed corpus.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "fixtures.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_fixtures FOLDER\n";
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const fixtures::Fixture& fixture : fixtures::all()) {
        std::ofstream out(folder / (fixture.name + ".mid"), std::ios::binary);
        out.write(fixture.bytes.data(), static_cast<std::streamsize>(fixture.bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
