// A number's decimal digits appended to a text, without a string of its own.
#pragma once

#include <charconv>
#include <string>

namespace msgbase::cli {

template <typename Number>
void append_decimal(std::string& text, Number value) {
    char digits[24];  // any 64-bit integer, its sign included
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

}  // namespace msgbase::cli
