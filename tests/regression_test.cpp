// Replays every input the fuzzer ever flagged, and its seed corpus, through
// the same checks the fuzzer applies, under the options it picks for each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checks/conversion_checks.hpp"
#include "checks/fuzz_options.hpp"
#include "test_files.hpp"

namespace {

// Looks at the folder itself, not its subfolders, and in no fixed order. A folder that doesn't
// exist makes directory_iterator throw, which fails the test.
std::vector<std::filesystem::path> inputs_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Names that start with a dot are left out, so a placeholder such as .gitkeep isn't
        // replayed as an input.
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') inputs.push_back(entry.path());
    }
    return inputs;
}

TEST(FuzzRegressions, EveryCommittedInputKeepsEveryPromise) {
    const std::filesystem::path fuzz = std::filesystem::path(QUELLARO_SOURCE_DIR) / "fuzz";
    std::size_t replayed = 0;
    for (const char* folder : {"regressions/convert_fuzzer", "corpus"}) {
        for (const auto& input : inputs_in(fuzz / folder)) {
            const std::string bytes = testing_files::read_bytes(input);
            for (std::size_t choice = 0; choice < checks::kSettingsChoices; ++choice) {
                EXPECT_EQ(checks::check_conversion(bytes, choice), std::vector<std::string>{})
                    << input << " settings " << choice;
            }
            // The tracker-style conversion under the options the fuzzer picks for it.
            EXPECT_EQ(checks::fuzz_tracker_problems(bytes), std::vector<std::string>{}) << input << " as the fuzzer converts it";
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u);
}

}  // namespace
