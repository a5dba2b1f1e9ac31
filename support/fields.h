// Header fields: NUL-ended texts in arrays of a fixed width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "msgbase/msgbase.h"

namespace msgbase {

// blank_control_chars of a field whose last byte is NUL. Most fields hold no byte below 0x20
// before their NUL, so the first one is looked for eight bytes at a time.
template <std::size_t width>
void blank_field_controls(char (&field)[width]) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t start = 0;
    for (; start + 8 <= width; start += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, field + start, sizeof word);
        // Non-zero exactly when a byte of the word is below 0x20.
        if (((word - 0x20 * ones) & ~word & highs) != 0) {
            break;
        }
    }
    blank_control_chars(field + start);
}

}  // namespace msgbase
