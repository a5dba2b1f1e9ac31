// Message numbers and uids: a number is a place in the index, a uid names a message for
// life. The high-water mark is kept as a uid so that it stays on its message.
#include <algorithm>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

std::uint32_t uid_at(const SquishAreaData& data, std::uint32_t place) {
    std::array<std::uint8_t, squish_index_entry_size> bytes{};
    const std::uint8_t* entry = data.index.get() + std::size_t{place} * squish_index_entry_size;
    std::copy(entry, entry + bytes.size(), bytes.begin());
    return decode_index_entry(bytes).uid;
}

std::uint32_t search_held_index(AreaHandle* area, std::uint32_t uid, std::uint16_t mode) {
    const SquishAreaData& data = area_data(area);
    const std::uint32_t entries =
        std::min(area->message_count, data.index_used / std::uint32_t{squish_index_entry_size});
    for (std::uint32_t place = 0; place < entries; ++place) {
        const std::uint32_t found = uid_at(data, place);
        if (found == uid || (mode == uid_at_or_above && found > uid)) {
            return place + 1;
        }
        if (mode == uid_at_or_below && found != 0 && found < uid &&
            (place + 1 == entries || uid_at(data, place + 1) > uid)) {
            return place + 1;
        }
    }
    return 0;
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
