// Taking a message out of the area: its index entry is removed, so the messages after it
// move down one number, and its frame leaves the message chain for the free chain once the
// index no longer names it (save_held_work).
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

// The kill itself, on a held index: the entry goes, and the frame waits for the save to be
// released. Nothing is written to the files.
Status kill_held(SquishArea& area, Journal& journal, std::uint32_t number) {
    SquishBaseHeader& base = area.header;
    if (number == 0 || number > base.message_count || number > area.index.count()) {
        return Status::failure(error_file);
    }
    const SquishIndexEntry entry = area.index.entry(number - 1);
    // Message 1 is the head of the message chain, whatever its entry says.
    const std::uint32_t frame = number == 1 ? base.message_head : entry.frame_offset;
    SquishFrameHeader killed{};
    if (frame == 0 || !read_frame_header(area, frame, killed)) {
        return Status::failure(error_file);
    }
    if (killed.kind != kind_message) {
        return Status::failure(error_file);  // the index names a free frame: the base is damaged
    }
    if (Status status = free_tail_takes_more(area); !status) {
        return status;
    }
    area.pending.reserve(area.pending.size() + 1);
    // References to the frame move to its neighbours by number.
    const std::uint32_t prev = held_message_frame(area, number - 1);
    const std::uint32_t next = held_message_frame(area, number + 1);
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
    remove_index_entry(area, journal, number - 1);
    --base.message_count;
    --base.highest_number;
    repair_cursor(area, number);
    area.pending.push_back({frame, entry.uid});
    return success;
}

Status kill_on_locked(SquishArea& area, std::uint32_t number) {
    Journal journal(area);
    if (Status status = kill_held(area, journal, number); !status) {
        return status;
    }
    journal.keep();
    return success;
}

}  // namespace

Status kill_in_purge(SquishArea& area, Journal& journal, std::uint32_t number) {
    return kill_held(area, journal, number);
}

Status kill_message(SquishArea& area, std::uint32_t number) {
    if (area.locked()) {
        if (Status status = reclaim_lost_frames(area); !status) {
            return status;
        }
        return kill_on_locked(area, number);
    }
    // An unlocked kill works as a locked one for its whole run: the lock first, then the
    // file's header and index, and both saved before the lock is dropped.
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
    PendingHold pending(area);
    if (Status status = reclaim_lost_frames(area); !status) {
        return status;
    }
    Journal journal(area);
    if (Status status = kill_held(area, journal, number); !status) {
        return status;
    }
    if (Status status = save_held_work(area, journal); !status) {
        return status;
    }
    journal.keep();
    return success;
}

}  // namespace msgbase::squish
