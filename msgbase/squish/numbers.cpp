// Message numbers and uids: a number is a place in the index, a uid names a message for
// life. The high-water mark is kept as a uid so that it stays on its message. Each gives 0
// when there is no answer; the status says why.
#include "msgbase/squish/area.h"

namespace msgbase::squish {

Status number_to_uid(const SquishArea& area, std::uint32_t number, std::uint32_t& uid) {
    uid = 0;
    SquishIndexEntry entry{};
    if (number == 0) {
        return Status::refused();
    }
    if (Status status = read_indexed_frame(area, number - 1, entry); !status) {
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
