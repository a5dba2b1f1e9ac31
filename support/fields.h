// Header fields: NUL-ended texts in arrays of a fixed width.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "msgbase/msgbase.h"

namespace msgbase {

// blank_control_chars of a field whose last byte is NUL. Most fields hold no byte below 0x20
// before their NUL, so the first one is looked for eight bytes at a time, and when it is
// the NUL nothing more is done.
template <std::size_t width>
void blank_field_controls(char (&field)[width]) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t start = 0;
    for (; start + 8 <= width; start += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, field + start, sizeof word);
        // The high bit of each byte below 0x20; exact up to the first such byte (a borrow
        // may mark bytes after it).
        const std::uint64_t below = (word - 0x20 * ones) & ~word & highs;
        if (below == 0) {
            continue;
        }
        if constexpr (std::endian::native == std::endian::little) {
            start += static_cast<std::size_t>(std::countr_zero(below)) / 8;
            if (field[start] == '\0') {
                return;
            }
        }
        break;
    }
    blank_control_chars(field + start);
}

}  // namespace msgbase
