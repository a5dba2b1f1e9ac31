// The posting itself: one new message in the area, through the area's own operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgbase/area.h"
#include "msgbase/area_file.h"
#include "msgbase/records.h"
#include "tool/validation_file.h"

namespace msgbase {

enum class PostResult {
    posted,
    cannot_open_area,       // open_area gave no handle
    cannot_create_message,  // open_message gave no handle
    cannot_write,           // write_message, close_message, unlock_area or close_area failed
};

struct PostOutcome {
    PostResult result;
    // With cannot_create_message: one more than the area's highest message number when the
    // new message was asked for.
    std::uint64_t message_number;
};

// open_interface (default zone 1), the missing directories above the area
// (make_missing_parents), open_area (open or create, the area's storage type),
// lock_area, open_message (a new one), write_message with the header, the text and the
// control information 0x01, close_message, unlock_area, close_area, close_interface. After a
// failure whatever is open is still closed.
PostOutcome post_message(const AreaLookup& area, const MessageHeader& header,
                         const MessageText& text);

// A posting whose area does not close (close_area failed, and failed again when tried once
// more) leaves it open: the area keeps its lock and the work it could not finish or undo, so
// that no other writer builds on a half-written base while this process lives.
// close_left_areas (msgbase/area.h) tries to close those areas again; the end of the process
// releases what is left.

}  // namespace msgbase
