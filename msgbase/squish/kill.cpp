// Taking a message out of the area: its frame leaves the message chain for the free chain and
// its index entry is removed, so the messages after it move down one number.
#include <cstring>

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
    if (killed.kind != kind_message) {
        return fail_with(error_file);  // not on the message chain: the base is damaged
    }
    if (set_next_offset(area, killed.prev_offset, killed.next_offset) != 0 ||
        set_prev_offset(area, killed.next_offset, killed.prev_offset) != 0) {
        return -1;
    }
    const auto repoint = [frame](std::uint32_t& field, std::uint32_t value) {
        if (field == frame) {
            field = value;
        }
    };
    repoint(data.message_head, killed.next_offset);
    repoint(data.message_tail, killed.prev_offset);
    repoint(data.position_next, killed.next_offset);
    repoint(data.position_previous, killed.prev_offset);
    repoint(data.position_frame, killed.next_offset);
    if (release_frame(area, frame, killed) != 0) {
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

int kill_message(AreaHandle* area, std::uint32_t number) {
    if (check_area_handle(area) != 0 || finish_undo(area) != 0) {
        return -1;
    }
    if (area->locked) {
        return kill_held(area, number, false);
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
    const int result = kill_held(area, number, true);
    release_index(area);
    return result;
}

}  // namespace msgbase::squish
