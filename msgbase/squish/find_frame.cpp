// Where a message goes: the refresh that lets an unlocked writer see other processes' work,
// the purge down to the message limit, and the first-fit search of the free chain.
#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

// A frame of the free chain that can be reused: readable, not a message frame, and lying
// wholly between the base header and end_offset. Anything else is damage.
bool free_frame_at(AreaHandle* area, std::uint32_t offset, SquishFrameHeader& header) {
    const SquishAreaData& data = area_data(area);
    if (read_frame_header(area, offset, header) != 0 || header.kind == kind_message) {
        return false;
    }
    const std::uint64_t end =
        std::uint64_t{offset} + data.frame_header_length + std::uint64_t{header.capacity};
    return end <= data.end_offset;
}

}  // namespace

int refresh_area(AreaHandle* area) {
    if (reopen_base_files(area) != 0) {
        return -1;
    }
    if (refresh_base_header(area) != 0) {
        set_last_error(error_file);
        return -1;
    }
    return 0;
}

int purge_area(AreaHandle* area) {
    const SquishAreaData& data = area_data(area);
    if (data.message_limit == 0 || area->message_count < data.message_limit) {
        return 0;
    }
    const bool lock_here = !area->locked;
    if (lock_here && lock_area(area) != 0) {
        return -1;
    }
    while (data.message_limit != 0 && area->message_count >= data.message_limit) {
        if (kill_in_purge(area, data.purge_skip + 1) != 0) {
            if (lock_here) {
                unlock_area(area);
            }
            return -1;
        }
    }
    return lock_here ? unlock_area(area) : 0;
}

FoundFrame find_frame(AreaHandle* area, std::uint32_t start, std::uint64_t need) {
    SquishAreaData& data = area_data(area);
    const FoundFrame at_end{data.end_offset, SquishFrameHeader{}, false};
    if (start == 0) {
        return at_end;  // no free frame to walk: the bound is not needed
    }
    const std::uint64_t bound = frames_that_fit(area);
    std::uint64_t steps = 0;
    std::uint32_t previous = 0;  // the frame the walk came from
    for (std::uint32_t frame = start; frame != 0 && steps++ < bound;) {
        SquishFrameHeader header{};
        if (!free_frame_at(area, frame, header)) {
            break;  // a damaged free chain is given up: the message goes to the end
        }
        std::uint64_t capacity = header.capacity;
        std::uint32_t next = header.next_offset;
        std::uint32_t last = frame;
        bool joined_tail = false;
        while (capacity < need && next == frame + data.frame_header_length + capacity &&
               steps++ < bound) {
            SquishFrameHeader joined{};
            if (!free_frame_at(area, next, joined)) {
                break;
            }
            capacity += data.frame_header_length + std::uint64_t{joined.capacity};
            joined_tail = next == data.free_tail;
            last = next;
            next = joined.next_offset;
        }
        if (capacity >= need) {
            // The links the reuse mends are the ones the walk followed: a killed writer
            // may have relinked one side of a frame and not the other.
            header.capacity = static_cast<std::uint32_t>(capacity);
            header.prev_offset = previous;
            header.next_offset = next;
            if (joined_tail) {
                data.free_tail = frame;
            }
            return {frame, header, true};
        }
        previous = last;
        frame = next;
    }
    return at_end;
}

}  // namespace msgbase::squish
