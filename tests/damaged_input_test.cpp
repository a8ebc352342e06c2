// Damages every fixture byte by byte and runs the whole program on each
// variant: it must end with status 0 or 1 and a message, leave a loadable
// module after 0 and no output file after 1.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "checks/conversion_checks.hpp"
#include "checks/module_checker.hpp"
#include "fixtures.hpp"
#include "test_files.hpp"

namespace {

using testing_files::read_bytes;
using testing_files::ScratchDir;
using testing_files::write_bytes;

// The edges of MIDI's byte ranges: 0x7F is the highest data byte and 0x80 the lowest status byte,
// while 0xFF opens a meta event in a file.
constexpr unsigned char kReplacements[] = {0x00, 0x7F, 0x80, 0xFF};
constexpr const char* kModes[] = {"0", "1", "2", "3"};
constexpr const char* kValues[] = {"0", "0.5", "1", "7.5", "96", "1e12", "-3", "nan"};

// First every proper prefix, the empty one included, then every byte replaced in turn. For the two
// bytes 00 41 that gives 2 prefixes, 3 changes of the first byte and 4 of the second, 9 in all.
std::vector<std::string> damaged_variants(const std::string& bytes) {
    std::vector<std::string> variants;
    for (std::size_t length = 0; length < bytes.size(); ++length) variants.push_back(bytes.substr(0, length));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (unsigned char value : kReplacements) {
            std::string variant = bytes;
            variant[i] = static_cast<char>(value);
            // A byte that already has the value would give back the undamaged fixture.
            if (variant != bytes) variants.push_back(variant);
        }
    }
    return variants;
}

bool ends_with_message(const std::string& console, int status) {
    if (status == quellaro::kExitSuccess) return console.find("\r\nOut Note=") != std::string::npos;
    return checks::ends_with_failure_message(console);
}

TEST(DamagedInput, EveryVariantOfEveryFixtureEndsCleanly) {
    ScratchDir dir;
    const std::string in = dir.file("in.mid").u8string();
    const std::string out = dir.file("out.txt").u8string();
    for (const fixtures::Fixture& fixture : fixtures::all()) {
        const std::vector<std::string> variants = damaged_variants(fixture.bytes);
        for (std::size_t v = 0; v < variants.size(); ++v) {
            write_bytes(in, variants[v]);
            // Removes the module of the variant before, which would otherwise be taken for output
            // of this run.
            std::filesystem::remove(out);
            std::ostringstream console;
            std::ostringstream errors;
            // The mode changes with each variant and the quantizer with every fourth, so 32
            // variants in a row meet all pairs. Variant 37 runs in mode 1 (37 % 4) with "0.5" (37
            // / 4 = 9, 9 % 8 = 1).
            const int status =
                quellaro::run({"quellaro", in, out, "0", kModes[v % 4], kValues[v / 4 % 8]}, console, errors);
            const std::string where = fixture.name + " variant " + std::to_string(v);
            // Any other status ends the test, since the checks below only tell success from
            // failure.
            ASSERT_TRUE(status == quellaro::kExitSuccess || status == quellaro::kExitFailure) << where;
            EXPECT_TRUE(ends_with_message(console.str(), status)) << where << '\n' << console.str();
            if (status == quellaro::kExitFailure) {
                EXPECT_FALSE(std::filesystem::exists(out)) << where;
            } else {
                EXPECT_EQ(checks::check_module(read_bytes(out)), std::vector<std::string>{}) << where;
            }
        }
    }
}

// Runs the undamaged fixtures, each under every settings choice the conversion checks offer.
TEST(DamagedInput, FixturesKeepEveryPromiseInEverySetting) {
    for (const fixtures::Fixture& fixture : fixtures::all()) {
        for (std::size_t choice = 0; choice < checks::kSettingsChoices; ++choice) {
            EXPECT_EQ(checks::check_conversion(fixture.bytes, choice), std::vector<std::string>{})
                << fixture.name << " settings " << choice;
        }
    }
}

}  // namespace
