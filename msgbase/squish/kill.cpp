// Taking a message out of the area: its frame leaves the message chain for the free chain and
// its index entry is removed, so the messages after it move down one number.
#include <cstring>
#include <optional>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

int fail_with(std::uint16_t error) {
    set_last_error(error);
    return -1;
}

// The place before the first message.
void rewind_position(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    area->current_number = 0;
    data.position_frame = 0;
    data.position_previous = 0;
    data.position_next = data.message_head;
}

void remove_index_entry(SquishAreaData& data, std::uint32_t place) {
    const std::uint64_t offset = std::uint64_t{place} * squish_index_entry_size;
    if (data.index == nullptr || offset + squish_index_entry_size > data.index_used) {
        return;
    }
    std::uint8_t* index = data.index.get();
    std::memmove(index + offset, index + offset + squish_index_entry_size,
                 data.index_used - offset - squish_index_entry_size);
    data.index_used -= squish_index_entry_size;
    std::memset(index + data.index_used, 0, squish_index_entry_size);
    data.index_dirty_from = 0;
}

void repair_position(AreaHandle* area, std::uint32_t killed) {
    if (area->current_number == killed) {
        const std::uint32_t before = killed - 1;
        if (before == 0 || open_frame_by_number(area, before, nullptr, nullptr, true) == nullptr) {
            rewind_position(area);
        }
    } else if (area->current_number > killed) {
        --area->current_number;
    }
}

// A frame that a kill released before it was cut short, its index entry and the base header
// not yet in the file: free, and on the free chain as the area knows it or linked after its
// tail (or starting it, when the chain was empty), where later kills of the same run may
// have appended more. The free chain in memory then reaches to the end of those.
bool take_in_released_frame(AreaHandle* area, std::uint32_t frame,
                            const SquishFrameHeader& header) {
    SquishAreaData& data = area_data(area);
    if (header.kind == kind_message) {
        return false;
    }
    // The frames linked after it, to the end of the chain.
    bool reaches_tail = frame == data.free_tail;
    std::uint32_t end = frame;
    SquishFrameHeader at = header;
    const std::uint64_t bound = frames_that_fit(area);
    for (std::uint64_t steps = 0; at.next_offset != 0 && steps < bound; ++steps) {
        SquishFrameHeader next{};
        if (read_frame_header(area, at.next_offset, next) != 0 || next.kind == kind_message ||
            next.prev_offset != end) {
            break;
        }
        end = at.next_offset;
        reaches_tail = reaches_tail || end == data.free_tail;
        at = next;
    }
    if (!reaches_tail) {
        // Not on the chain as the area knows it: it must follow the tail, or start the chain.
        SquishFrameHeader tail{};
        const bool follows_tail = data.free_tail != 0 && header.prev_offset == data.free_tail &&
                                  read_frame_header(area, data.free_tail, tail) == 0 &&
                                  tail.next_offset == frame;
        const bool starts = data.free_tail == 0 && header.prev_offset == 0;
        if (!follows_tail && !starts) {
            return false;
        }
        if (starts) {
            data.free_head = frame;
        }
    }
    data.free_tail = end;
    return true;
}

// Whether the message frames link to each other as neighbours on the message chain (0: the
// chain's end).
bool linked_to_each_other(AreaHandle* area, std::uint32_t prev, std::uint32_t next) {
    SquishFrameHeader header{};
    if (prev != 0 && (read_frame_header(area, prev, header) != 0 || header.kind != kind_message ||
                      header.next_offset != next)) {
        return false;
    }
    return next == 0 || (read_frame_header(area, next, header) == 0 &&
                         header.kind == kind_message && header.prev_offset == prev);
}

// The frame of a counted message, through the index; 0 for none.
std::uint32_t indexed_frame(AreaHandle* area, std::uint32_t number) {
    SquishIndexEntry entry{};
    return number == 0 || number > area->message_count ||
                   read_index_entry(area, number - 1, entry) != 0
               ? 0
               : entry.frame_offset;
}

// The frame of the nearest counted message from `number` on, going by `step` (+1 or -1),
// whose frame is not free (a run of kills cut short may have released several); 0 for none,
// nothing when a frame cannot be read.
std::optional<std::uint32_t> indexed_message(AreaHandle* area, std::uint32_t number, int step) {
    for (; number >= 1 && number <= area->message_count; number += step) {
        SquishIndexEntry entry{};
        SquishFrameHeader header{};
        if (read_index_entry(area, number - 1, entry) != 0 ||
            read_frame_header(area, entry.frame_offset, header) != 0) {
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
int kill_held(AreaHandle* area, std::uint32_t number, bool save) {
    SquishAreaData& data = area_data(area);
    AreaChange change(area);
    if (number == 0 || number > area->message_count) {
        return fail_with(error_file);
    }
    std::uint32_t frame = data.message_head;
    if (number != 1) {
        SquishIndexEntry entry{};
        if (read_index_entry(area, number - 1, entry) != 0) {
            return fail_with(error_file);
        }
        frame = entry.frame_offset;
    }
    SquishFrameHeader killed{};
    if (frame == 0 || read_frame_header(area, frame, killed) != 0) {
        return fail_with(error_file);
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
            return fail_with(error_file);  // not on the message chain: the base is damaged
        }
    } else if (set_next_offset(area, killed.prev_offset, killed.next_offset) != 0 ||
               set_prev_offset(area, killed.next_offset, killed.prev_offset) != 0) {
        return -1;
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
    repoint(data.message_head, next);
    repoint(data.message_tail, prev);
    repoint(data.position_next, next);
    repoint(data.position_previous, prev);
    repoint(data.position_frame, next);
    if (!released && release_frame(area, frame, killed) != 0) {
        return -1;
    }
    remove_index_entry(data, number - 1);
    --area->message_count;
    --area->highest_number;
    repair_position(area, number);
    if (save && (save_index(area) != 0 || merge_base_header(area, false) != 0)) {
        return fail_with(error_file);
    }
    change.keep();
    return 0;
}

}  // namespace

int kill_in_purge(AreaHandle* area, std::uint32_t number) {
    return kill_held(area, number, false);
}

int kill_message(AreaHandle* area, std::uint32_t number) {
    if (check_area_handle(area) != 0 || finish_undo(area) != 0) {
        return -1;
    }
    if (area->locked) {
        return reclaim_lost_frames(area) != 0 ? -1 : kill_held(area, number, false);
    }
    // An unlocked kill works as a locked one for its whole run: the lock first, then the
    // file's header and index, and both written back before the lock is dropped.
    if (!take_base_lock_waiting(area)) {
        return -1;
    }
    BaseLockHold hold(area);
    if (refresh_base_header(area) != 0) {
        return fail_with(error_file);
    }
    if (load_index(area) != 0) {
        return -1;
    }
    const int result = reclaim_lost_frames(area) != 0 ? -1 : kill_held(area, number, true);
    release_index(area);
    return result;
}

}  // namespace msgbase::squish
