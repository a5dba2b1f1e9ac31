// Where reading stands in an area's message chain.
#pragma once

#include <cstdint>

namespace msgbase::squish {

struct Cursor {
    std::uint32_t number = 0;    // the current message, 0 before the first
    std::uint32_t frame = 0;     // its frame, 0 before the first
    std::uint32_t next = 0;      // the frame after the current position
    std::uint32_t previous = 0;  // the frame before the current message, 0 when none
};

}  // namespace msgbase::squish
