// libFuzzer target: arbitrary bytes through the whole conversion, with every
// promise of checks::check_conversion enforced.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "checks/conversion_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The input's own bytes pick the settings of the whole conversion.
    std::size_t choice = size;
    for (std::size_t i = 0; i < size && i < 16; ++i) choice = choice * 31 + data[i];
    const auto problems = checks::check_conversion(bytes, choice % checks::kSettingsChoices);
    for (const auto& problem : problems) std::fprintf(stderr, "broken promise: %s\n", problem.c_str());
    if (!problems.empty()) std::abort();
    return 0;
}
