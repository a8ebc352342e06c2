/*
 * Pins down how argument text becomes numbers. The parse functions return a plain value, 0 where
 * no number can be read, so the text "0" and unreadable text look alike; the inspect functions
 * tell such cases apart by classifying the same kind of text.
 */
#include "app/arguments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quellaro {
namespace {

TEST(ParseIntArgument, ReadsDecimalDigitsAndWraps) {
    // Magnitudes up to 4294967295 wrap modulo 2^32: 3000000000 - 4294967296 = -1294967296.
    // Anything larger gives -1 whatever its sign, so 4294967296 is not 0. Leading zeros mean
    // neither octal nor overflow.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"0", 0},
        {"7", 7},
        {"12abc", 12},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {" \t\n\v\f\r3", 3},
        {"+7", 7},
        {"-5", -5},
        {"+-5", 0},
        {"010", 10},
        {"0x1", 0},
        {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<std::int32_t>::min()},
        {"3000000000", -1294967296},
        {"4294967295", -1},
        {"-4294967295", 1},
        {"-4294967293", 3},
        {"4294967296", -1},
        {"-99999999999999999999999", -1},
        {"00000000000000000000000012", 12},
    };
    // The quotes keep empty and blank inputs visible in a failure message.
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_int_argument(text), value) << '"' << text << '"';
}

TEST(ParseFloatArgument, ReadsWhatStrtodReads) {
    // 1e400 is too large even for a double, while -1e40 fits a double and becomes infinite only as
    // a float.
    const std::pair<const char*, float> cases[] = {
        {"1", 1.0f},     {"0.5", 0.5f},   {" 2.5xyz", 2.5f}, {"-3", -3.0f}, {"abc", 0.0f},
        {"", 0.0f},      {"1e2", 100.0f}, {"0x10", 16.0f},   {"0x1p-1", 0.5f},
        {"0.7", 0.7f},   {"1e400", std::numeric_limits<float>::infinity()},
        {"-1e40", -std::numeric_limits<float>::infinity()}, {"INFINITY", std::numeric_limits<float>::infinity()},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_float_argument(text), value) << '"' << text << '"';
    // NaN compares unequal to itself, so it can't go in the table above.
    EXPECT_TRUE(std::isnan(parse_float_argument("nan")));
    EXPECT_TRUE(std::isnan(parse_float_argument("NaN")));
}

TEST(InspectArgument, TellsAPlainNumberFromWhatWasReadAroundIt) {
    // Blanks on either side still count as exact. The range is that of a signed 32-bit integer, so
    // 2147483648, which the parser wraps, is reported here.
    const std::pair<const char*, ArgumentReading> whole[] = {
        {"7", ArgumentReading::exact},
        {" -7 \t", ArgumentReading::exact},
        {"", ArgumentReading::no_number},
        {"+-5", ArgumentReading::no_number},
        {"12abc", ArgumentReading::trailing_text},
        {"0x1", ArgumentReading::trailing_text},
        {"1.5", ArgumentReading::trailing_text},
        {"2147483647", ArgumentReading::exact},
        {"-2147483648", ArgumentReading::exact},
        {"2147483648", ArgumentReading::out_of_range},
        {"-99999999999999999999", ArgumentReading::out_of_range},
    };
    for (const auto& [text, reading] : whole) EXPECT_EQ(inspect_int_argument(text), reading) << text;
    // There is no range check here: 1e40 is exact although it exceeds the largest float.
    const std::pair<const char*, ArgumentReading> fractional[] = {
        {"1.5", ArgumentReading::exact},
        {"1e40 ", ArgumentReading::exact},
        {"-inf", ArgumentReading::exact},
        {"0x1p4", ArgumentReading::exact},
        {"abc", ArgumentReading::no_number},
        {".", ArgumentReading::no_number},
        {"2.5x", ArgumentReading::trailing_text},
    };
    for (const auto& [text, reading] : fractional) EXPECT_EQ(inspect_float_argument(text), reading) << text;
}

}  // namespace
}  // namespace quellaro
