#pragma once
// Numbers read from text: the seconds of scripts and of the command line,
// the seed of a recording, the values of a score table written out.
#include <optional>
#include <string_view>

namespace varko {

// The value of `text` when all of it is a decimal number written out in full
// (an optional minus, digits, at most one point, at least one digit), to the
// nearest double; nothing otherwise: no exponent, no plus, no space, no "inf".
std::optional<double> decimal_value(std::string_view text);

// The value of `text` when all of it is a real number as C++ writes one
// ("-1.5", "2e3", "inf", "nan"), to the nearest float; nothing otherwise, and
// nothing past the range of a float. No plus, no space, no hexadecimal.
std::optional<float> real_value(std::string_view text);

// The same two through the C library, for the C++ libraries whose
// std::from_chars reads no reals (emscripten's): the two above use these there.
std::optional<double> decimal_value_by_strtod(std::string_view text);
std::optional<float> real_value_by_strtof(std::string_view text);

}  // namespace varko
