// Taking a message out of the area: its frame leaves the message chain for the free chain and
// its index entry is removed, so the messages after it move down one number.
#include <optional>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

void repair_cursor(SquishArea& area, std::uint32_t killed) {
    Cursor& cursor = area.cursor;
    if (cursor.number == killed) {
        const std::uint32_t before = killed - 1;
        if (before == 0 || !move_cursor_to(area, before)) {
            rewind_cursor(area);
        }
    } else if (cursor.number > killed) {
        --cursor.number;
    }
}

// A frame that a kill released before it was cut short, its index entry and the base header
// not yet in the file: free, and on the free chain as the area knows it or linked after its
// tail (or starting it, when the chain was empty), where later kills of the same run may
// have appended more. The free chain in memory then reaches to the end of those.
bool take_in_released_frame(SquishArea& area, std::uint32_t frame,
                            const SquishFrameHeader& header) {
    SquishBaseHeader& base = area.header;
    if (header.kind == kind_message) {
        return false;
    }
    // The frames linked after it, to the end of the chain.
    bool reaches_tail = frame == base.free_tail;
    std::uint32_t end = frame;
    SquishFrameHeader at = header;
    const std::uint64_t bound = frames_that_fit(area);
    for (std::uint64_t steps = 0; at.next_offset != 0 && steps < bound; ++steps) {
        SquishFrameHeader next{};
        if (!read_frame_header(area, at.next_offset, next) || next.kind == kind_message ||
            next.prev_offset != end) {
            break;
        }
        end = at.next_offset;
        reaches_tail = reaches_tail || end == base.free_tail;
        at = next;
    }
    if (!reaches_tail) {
        // Not on the chain as the area knows it: it must follow the tail, or start the chain.
        SquishFrameHeader tail{};
        const bool follows_tail = base.free_tail != 0 && header.prev_offset == base.free_tail &&
                                  read_frame_header(area, base.free_tail, tail) &&
                                  tail.next_offset == frame;
        const bool starts = base.free_tail == 0 && header.prev_offset == 0;
        if (!follows_tail && !starts) {
            return false;
        }
        if (starts) {
            base.free_head = frame;
        }
    }
    base.free_tail = end;
    return true;
}

// Whether the message frames link to each other as neighbours on the message chain (0: the
// chain's end).
bool linked_to_each_other(const SquishArea& area, std::uint32_t prev, std::uint32_t next) {
    SquishFrameHeader header{};
    if (prev != 0 && (!read_frame_header(area, prev, header) || header.kind != kind_message ||
                      header.next_offset != next)) {
        return false;
    }
    return next == 0 || (read_frame_header(area, next, header) && header.kind == kind_message &&
                         header.prev_offset == prev);
}

// The frame of a counted message, through the index; 0 for none.
std::uint32_t indexed_frame(const SquishArea& area, std::uint32_t number) {
    SquishIndexEntry entry{};
    return number == 0 || number > area.header.message_count ||
                   !read_indexed_frame(area, number - 1, entry)
               ? 0
               : entry.frame_offset;
}

// The frame of the nearest counted message from `number` on, going by `step` (+1 or -1),
// whose frame is not free (a run of kills cut short may have released several); 0 for none,
// nothing when a frame cannot be read.
std::optional<std::uint32_t> indexed_message(const SquishArea& area, std::uint32_t number,
                                             int step) {
    for (; number >= 1 && number <= area.header.message_count; number += step) {
        SquishIndexEntry entry{};
        SquishFrameHeader header{};
        if (!read_indexed_frame(area, number - 1, entry) ||
            !read_frame_header(area, entry.frame_offset, header)) {
            return std::nullopt;
        }
        if (header.kind == kind_message) {
            return entry.frame_offset;
        }
    }
    return 0;
}

// The kill itself, on a held index. With save, the index and the header are written too;
// a failure anywhere undoes what was done.
Status kill_held(SquishArea& area, std::uint32_t number, bool save) {
    SquishBaseHeader& base = area.header;
    Journal journal(area);
    if (number == 0 || number > base.message_count) {
        return Status::failure(error_file);
    }
    std::uint32_t frame = base.message_head;
    if (number != 1) {
        SquishIndexEntry entry{};
        if (!read_indexed_frame(area, number - 1, entry)) {
            return Status::failure(error_file);
        }
        frame = entry.frame_offset;
    }
    SquishFrameHeader killed{};
    if (frame == 0 || !read_frame_header(area, frame, killed)) {
        return Status::failure(error_file);
    }
    // A message whose frame is free already was being killed when its writer was cut short:
    // its neighbours (found through the index, its own links being those of the free chain)
    // were linked to each other and its frame released; what is left is done now.
    const bool released = killed.kind != kind_message;
    if (released) {
        const std::optional<std::uint32_t> before = indexed_message(area, number - 1, -1);
        const std::optional<std::uint32_t> after = indexed_message(area, number + 1, +1);
        if (!before || !after || !linked_to_each_other(area, *before, *after) ||
            !take_in_released_frame(area, frame, killed)) {
            return Status::failure(error_file);  // not on the message chain: the base is damaged
        }
    } else {
        if (Status status = set_next_offset(area, journal, killed.prev_offset, killed.next_offset);
            !status) {
            return status;
        }
        if (Status status = set_prev_offset(area, journal, killed.next_offset, killed.prev_offset);
            !status) {
            return status;
        }
    }
    // The references move to the neighbours by number: a released neighbour is the next
    // kill's to finish.
    const std::uint32_t prev = released ? indexed_frame(area, number - 1) : killed.prev_offset;
    const std::uint32_t next = released ? indexed_frame(area, number + 1) : killed.next_offset;
    const auto repoint = [frame](std::uint32_t& field, std::uint32_t value) {
        if (field == frame) {
            field = value;
        }
    };
    repoint(base.message_head, next);
    repoint(base.message_tail, prev);
    repoint(area.cursor.next, next);
    repoint(area.cursor.previous, prev);
    repoint(area.cursor.frame, next);
    if (!released) {
        if (Status status = release_frame(area, journal, frame, killed); !status) {
            return status;
        }
    }
    remove_index_entry(area, journal, number - 1);
    --base.message_count;
    --base.highest_number;
    repair_cursor(area, number);
    // The relinked neighbours and the released frame are on disk before the index stops
    // naming the frame, and the index before the header counts one message less.
    if (save && (!area.data.commit() || !save_index(area, journal) ||
                 !merge_base_header(area, journal, false))) {
        return Status::failure(error_file);
    }
    journal.keep();
    return success;
}

}  // namespace

Status kill_in_purge(SquishArea& area, std::uint32_t number) {
    return kill_held(area, number, false);
}

Status kill_message(SquishArea& area, std::uint32_t number) {
    if (area.locked()) {
        if (Status status = reclaim_lost_frames(area); !status) {
            return status;
        }
        return kill_held(area, number, false);
    }
    // An unlocked kill works as a locked one for its whole run: the lock first, then the
    // file's header and index, and both written back before the lock is dropped.
    if (Status status = area.lock.take_waiting(); !status) {
        return status;
    }
    LockHold hold(area.lock);
    if (!refresh_base_header(area)) {
        return Status::failure(error_file);
    }
    IndexHold held(area.index);
    if (Status status = load_index(area); !status) {
        return status;
    }
    if (Status status = reclaim_lost_frames(area); !status) {
        return status;
    }
    return kill_held(area, number, true);
}

}  // namespace msgbase::squish
