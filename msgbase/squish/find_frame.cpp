// Where a message goes: the refresh that lets an unlocked writer see other processes' work,
// the purge down to the message limit, and the first-fit search of the free chain.
#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

// A frame of the free chain that can be reused: readable, not a message frame, and lying
// wholly between the base header and end_offset. Anything else is damage.
bool free_frame_at(const SquishArea& area, std::uint32_t offset, SquishFrameHeader& header) {
    if (!read_frame_header(area, offset, header) || header.kind == kind_message) {
        return false;
    }
    const std::uint64_t end =
        std::uint64_t{offset} + area.header.frame_header_length + std::uint64_t{header.capacity};
    return end <= area.header.end_offset;
}

}  // namespace

Status refresh_area(SquishArea& area) {
    if (Status status = reopen_base_files(area); !status) {
        return status;
    }
    return refresh_base_header(area);
}

Status purge_area(SquishArea& area, Journal& journal) {
    const SquishBaseHeader& header = area.header;
    while (header.message_limit != 0 && header.message_count >= header.message_limit) {
        if (Status status = kill_in_purge(area, journal, header.purge_skip + 1); !status) {
            return status;
        }
    }
    return success;
}

FoundFrame find_frame(SquishArea& area, std::uint32_t start, std::uint64_t need) {
    SquishBaseHeader& base = area.header;
    const FoundFrame at_end{base.end_offset, SquishFrameHeader{}, false};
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
        while (capacity < need && next == frame + base.frame_header_length + capacity &&
               steps++ < bound) {
            SquishFrameHeader joined{};
            if (!free_frame_at(area, next, joined)) {
                break;
            }
            capacity += base.frame_header_length + std::uint64_t{joined.capacity};
            joined_tail = next == base.free_tail;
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
                base.free_tail = frame;
            }
            return {frame, header, true};
        }
        previous = last;
        frame = next;
    }
    return at_end;
}

}  // namespace msgbase::squish
