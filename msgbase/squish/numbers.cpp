// Message numbers and uids: a number is a place in the index, a uid names a message for
// life. The high-water mark is kept as a uid so that it stays on its message. Each gives 0
// when there is no answer; the status says why.
//
// A walk asks the uid of every message it reads. While no index is held, the entries come
// from a block of the index file read with one request and kept (index_ahead) as the frames
// of a walk are: as the file held them at one instant, for read_ahead_life milliseconds, and
// never across a call of this handle that may write. An entry of the walk's current message
// that does not name the frame the walk stands on is read again with a fresh block, for
// another process may have changed the index since.
#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

// The entry at a place from the kept block. The block is read anew from the place on when
// it does not hold the place, has aged, or `again` is set; `read_now` tells whether it was.
// False when no block that holds the entry could be read.
bool kept_entry(SquishArea& area, std::uint32_t place, bool again, SquishIndexEntry& entry,
                bool& read_now) {
    ReadAhead& ahead = area.index_ahead;
    const std::uint64_t offset = std::uint64_t{place} * squish_index_entry_size;
    read_now = again || ahead.at(offset, squish_index_entry_size) == nullptr || !ahead.young();
    if (read_now && !ahead.fill(area.index_file, offset)) {
        return false;
    }
    const std::uint8_t* bytes = ahead.at(offset, squish_index_entry_size);
    if (bytes == nullptr) {
        return false;
    }
    entry = decode_index_entry(
        std::span<const std::uint8_t, squish_index_entry_size>(bytes, squish_index_entry_size));
    return true;
}

// The entry of a number through the kept block, as read_indexed_frame gives it.
Status indexed_frame_ahead(SquishArea& area, std::uint32_t number, SquishIndexEntry& entry) {
    const std::uint32_t place = number - 1;
    bool read_now = false;
    bool found = kept_entry(area, place, false, entry, read_now);
    // The walk's own message: a kept entry that names another frame may be older than it.
    if (found && !read_now && number == area.cursor.number && area.cursor.frame != 0 &&
        entry.frame_offset != area.cursor.frame) {
        found = kept_entry(area, place, true, entry, read_now);
    }
    if (!found) {
        return read_indexed_frame(area, place, entry);
    }
    return entry.frame_offset == 0 ? Status::refused() : success;
}

}  // namespace

Status number_to_uid(SquishArea& area, std::uint32_t number, std::uint32_t& uid) {
    uid = 0;
    SquishIndexEntry entry{};
    if (number == 0) {
        return Status::refused();
    }
    const Status status = area.index.held() ? read_indexed_frame(area, number - 1, entry)
                                            : indexed_frame_ahead(area, number, entry);
    if (!status) {
        return status;
    }
    uid = entry.uid;
    return success;
}

Status uid_to_number(SquishArea& area, std::uint32_t uid, std::uint16_t mode,
                     std::uint32_t& number) {
    number = 0;
    if (uid == 0) {
        return Status::refused();
    }
    if (area.index.held()) {
        number = area.index.number_of(uid, mode, area.header.message_count);
        return success;
    }
    IndexHold held(area.index);
    if (Status status = load_index(area); !status) {
        return status;
    }
    number = area.index.number_of(uid, mode, area.header.message_count);
    return success;
}

Status get_high_water(SquishArea& area, std::uint32_t& number) {
    return uid_to_number(area, area.header.high_water_uid, uid_at_or_below, number);
}

Status set_high_water(SquishArea& area, std::uint32_t number) {
    std::uint32_t uid = 0;
    const Status status = number_to_uid(area, number, uid);
    area.header.high_water_uid = uid;
    return status;
}

}  // namespace msgbase::squish
