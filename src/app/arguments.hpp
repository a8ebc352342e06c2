// Reading the numeric command-line options the way the converter always has.
#pragma once

#include <cstdint>
#include <string>

namespace quellaro {

// Leading white space, an optional sign, then decimal digits up to the first
// other character; no digits read as 0. The digits wrap as an unsigned 32-bit
// number that a "-" negates; any magnitude above 4294967295 reads as -1.
std::int32_t parse_int_argument(const std::string& text);

// Floating-point text as strtod reads it, rounded to a float; text that is
// not a number reads as 0.
float parse_float_argument(const std::string& text);

// How an argument's text reads as a number, beside the parsing above.
enum class ArgumentReading {
    exact,          // a number and nothing else (white space aside)
    no_number,      // no number at its start
    trailing_text,  // a number followed by other text
    out_of_range,   // a whole number beyond 32 bits, read wrapped
};

// As a decimal 32-bit integer (whole-number arguments).
ArgumentReading inspect_int_argument(const std::string& text);

// As strtod reads it (the quantizer).
ArgumentReading inspect_float_argument(const std::string& text);

}  // namespace quellaro
