// Reading decimal numbers out of text that may come from any file: never overflows, never
// reads past the NUL.
#pragma once

#include <cstdint>

namespace msgbase {

// Space, tab, LF, VT, FF and CR, whatever the locale.
constexpr bool is_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Skips white space, takes an optional sign and the digits up to the first non-digit, and
// gives the low 16 bits of the value (a minus sign negates modulo 2^16). Text without digits
// there gives 0. *end, when given, receives the position after the digits, or text itself
// when there were none.
std::uint16_t read_decimal(const char* text, const char** end = nullptr);

}  // namespace msgbase
