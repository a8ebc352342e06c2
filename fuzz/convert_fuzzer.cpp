// libFuzzer target: arbitrary bytes through the whole conversion, in the
// plain form with every promise of checks::check_conversion enforced, and in
// the tracker-style form under checks::check_tracker_conversion; with six
// voices on two chips (one conversion in four) under checks::check_six_voices.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/conversion_checks.hpp"
#include "checks/fuzz_options.hpp"

namespace {

void abort_on(const std::vector<std::string>& problems) {
    for (const auto& problem : problems) std::fprintf(stderr, "broken promise: %s\n", problem.c_str());
    if (!problems.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The input's own bytes pick the settings of the whole conversion.
    std::size_t choice = size;
    for (std::size_t i = 0; i < size && i < 16; ++i) choice = choice * 31 + data[i];
    abort_on(checks::check_conversion(bytes, choice % checks::kSettingsChoices));
    abort_on(checks::fuzz_tracker_problems(bytes));
    return 0;
}
