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

bool indexed(AreaHandle* area, std::uint32_t frame) {
    for (std::uint32_t place = 0; place < area->message_count; ++place) {
        SquishIndexEntry entry{};
        if (read_index_entry(area, place, entry) != 0 || entry.frame_offset == frame) {
            return true;  // an unreadable index proves nothing: the frame is left alone
        }
    }
    return false;
}

// Whether the message frame at `neighbour` links to `frame` through `link`.
bool links_as_message(AreaHandle* area, std::uint32_t neighbour, std::uint32_t frame,
                      std::uint32_t SquishFrameHeader::*link) {
    SquishFrameHeader header{};
    if (read_frame_header(area, neighbour, header) != 0) {
        return true;  // unreadable: taken as linked, so the frame is left alone
    }
    return header.kind == kind_message && header.*link == frame;
}

// A post killed while it reused the free chain's head leaves that frame rewritten as a
// message of its own (its free links lost) while the header on disk still names it. Such a
// frame, which no counted index entry names and which no message links to (but for the last
// message, whose next_offset the post may have set already), becomes the free chain's head
// again: the rest of the chain, whose first frame was relinked to start it, follows it.
bool mend_free_head(AreaHandle* area, std::uint32_t frame, SquishFrameHeader& header) {
    SquishAreaData& data = area_data(area);
    if (frame != data.free_head || data.free_tail == 0 ||
        read_frame_header(area, frame, header) != 0 || header.kind != kind_message) {
        return false;
    }
    const std::uint64_t end =
        std::uint64_t{frame} + data.frame_header_length + std::uint64_t{header.capacity};
    if (end > data.end_offset || frame == data.message_head || frame == data.message_tail ||
        indexed(area, frame)) {
        return false;
    }
    const bool dangles =
        header.prev_offset != 0 &&
        links_as_message(area, header.prev_offset, frame, &SquishFrameHeader::next_offset);
    if ((dangles && header.prev_offset != data.message_tail) ||
        (header.next_offset != 0 &&
         links_as_message(area, header.next_offset, frame, &SquishFrameHeader::prev_offset))) {
        return false;
    }
    // The rest of the free chain: back from its tail to the frame that starts it. Free
    // frames the reuse joined to this one lie inside it and are passed over.
    const auto inside = [frame, end](std::uint32_t at) { return at >= frame && at < end; };
    std::uint32_t rest = 0;
    if (!inside(data.free_tail)) {
        const std::uint64_t bound = frames_that_fit(area);
        std::uint64_t steps = 0;
        for (std::uint32_t at = data.free_tail; rest == 0; ++steps) {
            SquishFrameHeader free{};
            if (steps >= bound || !free_frame_at(area, at, free)) {
                return false;
            }
            if (free.prev_offset == 0 || inside(free.prev_offset)) {
                rest = at;
            }
            at = free.prev_offset;
        }
    }
    if ((dangles && set_next_offset(area, header.prev_offset, 0) != 0) ||
        set_prev_offset(area, rest, frame) != 0) {
        return false;
    }
    header.kind = kind_free;
    header.prev_offset = 0;
    header.next_offset = rest;
    if (write_frame_header(area, frame, header) != 0) {
        return false;
    }
    if (rest == 0) {
        data.free_tail = frame;
    }
    return true;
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
        if (kill_message(area, data.purge_skip + 1) != 0) {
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
        if (!free_frame_at(area, frame, header) && !mend_free_head(area, frame, header)) {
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
