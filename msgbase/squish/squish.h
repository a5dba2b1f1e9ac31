// What the Squish storage offers beyond the sixteen operations of an area.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"

namespace msgbase {

inline constexpr std::uint32_t keep_limit = 0xFFFFFFFF;

// Sets the area's message limit, purge skip and the 16-bit extra limit (its low 16 bits);
// keep_limit leaves a value as it is. Changes memory only: the values reach the file with
// the next header merge (a write, a kill, an unlock or close_area). No handle check, no
// result: the area must be an open Squish area.
void set_limits(AreaHandle* area, std::uint32_t message_limit, std::uint32_t purge_skip,
                std::uint32_t extra_limit);

struct MessageLimits {
    std::uint32_t message_limit;  // most messages the purge of a post leaves; 0: no limit
    std::uint32_t purge_skip;     // leading messages that purge passes over
};

// The limits the area holds now (after lock_area, the file's); a limit whose skip leaves
// nothing to purge reads as both 0. All zero for anything but an open Squish area.
MessageLimits get_limits(AreaHandle* area);

}  // namespace msgbase
