/*
 * Reads numeric options in two separate passes over the same text. The parsers always return a
 * value, while the inspectors return only how the text reads, so a caller needs both to tell "0"
 * from "abc". The two integer functions scan differently, one digit by digit and the other through
 * strtoll, while the float pair shares strtod.
 */
#include "app/arguments.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace quellaro {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::uint64_t kMaxMagnitude = std::numeric_limits<std::uint32_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

float round_to_float(double value) {
    constexpr double kMaxFloat = std::numeric_limits<float>::max();
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // Handled before the cast, because converting a double outside float's range is undefined.
    if (value > kMaxFloat) return std::numeric_limits<float>::infinity();
    if (value < -kMaxFloat) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool only_white_space(std::string_view rest) { return rest.find_first_not_of(kWhiteSpace) == std::string_view::npos; }

}  // namespace

std::int32_t parse_int_argument(const std::string& text) {
    std::string_view rest(text);
    rest.remove_prefix(std::min(rest.find_first_not_of(kWhiteSpace), rest.size()));
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
    std::uint64_t magnitude = 0;
    for (std::size_t i = 0; i < rest.size() && is_digit(rest[i]); ++i) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(rest[i] - '0');
        // Testing after each digit keeps the 64-bit total from overflowing on long input. The sign
        // is ignored here, so "-4294967296" also gives -1.
        if (magnitude > kMaxMagnitude) return -1;
    }
    auto bits = static_cast<std::uint32_t>(magnitude);
    // Unsigned subtraction wraps: "-4294967295" becomes 1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

float parse_float_argument(const std::string& text) {
    return round_to_float(std::strtod(text.c_str(), nullptr));
}

ArgumentReading inspect_int_argument(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // mislead the test below.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) return ArgumentReading::no_number;
    if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return ArgumentReading::out_of_range;
    }
    return only_white_space(end) ? ArgumentReading::exact : ArgumentReading::trailing_text;
}

ArgumentReading inspect_float_argument(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    if (end == begin) return ArgumentReading::no_number;
    return only_white_space(end) ? ArgumentReading::exact : ArgumentReading::trailing_text;
}

}  // namespace quellaro
