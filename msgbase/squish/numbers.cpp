// Message numbers and uids: a number is a place in the index, a uid names a message for
// life. The high-water mark is kept as a uid so that it stays on its message. A uid is
// looked up by halving while the held uids rise from entry to entry (as they do in a whole
// base), else by the walk from the first entry; both give the same answers.
#include <algorithm>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

// The walk from the first entry: the first that fits is the answer.
std::uint32_t walk_held_index(const SquishAreaData& data, std::uint32_t entries, std::uint32_t uid,
                              std::uint16_t mode) {
    for (std::uint32_t place = 0; place < entries; ++place) {
        const std::uint32_t found = held_uid(data, place);
        if (found == uid || (mode == uid_at_or_above && found > uid)) {
            return place + 1;
        }
        if (mode == uid_at_or_below && found != 0 && found < uid &&
            (place + 1 == entries || held_uid(data, place + 1) > uid)) {
            return place + 1;
        }
    }
    return 0;
}

// The walk's answer when the uids rise strictly, found by halving.
std::uint32_t search_rising_uids(const SquishAreaData& data, std::uint32_t entries,
                                 std::uint32_t uid, std::uint16_t mode) {
    std::uint32_t low = 0;  // becomes the first place whose uid is not below uid
    std::uint32_t high = entries;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if (held_uid(data, middle) < uid) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < entries && held_uid(data, low) == uid) {
        return low + 1;
    }
    if (mode == uid_at_or_above) {
        return low < entries ? low + 1 : 0;
    }
    if (mode == uid_at_or_below) {
        return low > 0 && held_uid(data, low - 1) != 0 ? low : 0;  // a uid 0 is never an answer
    }
    return 0;
}

bool held_uids_rise(SquishAreaData& data) {
    if (!data.uids_rise) {
        const std::uint32_t entries = data.index_used / std::uint32_t{squish_index_entry_size};
        bool rise = true;
        std::uint32_t before = entries > 0 ? held_uid(data, 0) : 0;
        for (std::uint32_t place = 1; place < entries && rise; ++place) {
            const std::uint32_t uid = held_uid(data, place);
            rise = before < uid;
            before = uid;
        }
        data.uids_rise = rise;
    }
    return *data.uids_rise;
}

std::uint32_t search_held_index(AreaHandle* area, std::uint32_t uid, std::uint16_t mode) {
    SquishAreaData& data = area_data(area);
    const std::uint32_t entries =
        std::min(area->message_count, data.index_used / std::uint32_t{squish_index_entry_size});
    return held_uids_rise(data) ? search_rising_uids(data, entries, uid, mode)
                                : walk_held_index(data, entries, uid, mode);
}

}  // namespace

std::uint32_t number_to_uid(AreaHandle* area, std::uint32_t number) {
    if (check_area_handle(area) != 0) {
        return bad_handle_result;
    }
    SquishIndexEntry entry{};
    if (number == 0 || read_index_entry(area, number - 1, entry) != 0) {
        return 0;
    }
    return entry.uid;
}

std::uint32_t uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode) {
    if (check_area_handle(area) != 0 || uid == 0) {
        return 0;
    }
    if (area_data(area).index != nullptr) {
        return search_held_index(area, uid, mode);
    }
    if (load_index(area) != 0) {
        return 0;
    }
    const std::uint32_t number = search_held_index(area, uid, mode);
    release_index(area);
    return number;
}

std::uint32_t get_high_water(AreaHandle* area) {
    if (check_area_handle(area) != 0) {
        return 0;
    }
    return uid_to_number(area, area->high_water, uid_at_or_below);
}

int set_high_water(AreaHandle* area, std::uint32_t number) {
    if (check_area_handle(area) != 0) {
        return -1;
    }
    area->high_water = number_to_uid(area, number);
    return 0;
}

}  // namespace msgbase::squish
