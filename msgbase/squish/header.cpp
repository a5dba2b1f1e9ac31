// The base header in memory and in the file: moving it between the two, and the merge that
// lets several processes change one base header without losing each other's counts.
#include <cctype>
#include <cstring>

#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"
#include "support/files.h"

namespace msgbase::squish {

namespace {

bool same_name(const char* a, const char* b) {
    for (std::size_t i = 0; i < base_name_width; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        const auto fold = [](unsigned char c) {
            return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
        };
        if (fold(x) != fold(y)) {
            return false;
        }
        if (x == 0) {
            return true;
        }
    }
    return true;
}

SquishBaseHeader saved_header(const SquishAreaData& data) {
    return decode_base_header(data.saved_header);
}

// The file's header with this process's changes (mine against its baseline) applied.
SquishBaseHeader merged(const SquishBaseHeader& disk, const SquishBaseHeader& mine,
                        const SquishBaseHeader& saved) {
    SquishBaseHeader result = disk;
    if (!same_name(mine.base_name, saved.base_name)) {
        std::memcpy(result.base_name, mine.base_name, base_name_width);
    }
    result.message_count += mine.message_count - saved.message_count;
    result.highest_number += mine.highest_number - saved.highest_number;
    const auto take_changed = [&](auto SquishBaseHeader::*field) {
        if (mine.*field != saved.*field) {
            result.*field = mine.*field;
        }
    };
    take_changed(&SquishBaseHeader::message_limit);
    take_changed(&SquishBaseHeader::extra_limit);
    take_changed(&SquishBaseHeader::purge_skip);
    take_changed(&SquishBaseHeader::high_water_uid);
    take_changed(&SquishBaseHeader::next_uid);
    take_changed(&SquishBaseHeader::message_head);
    take_changed(&SquishBaseHeader::message_tail);
    take_changed(&SquishBaseHeader::free_head);
    take_changed(&SquishBaseHeader::free_tail);
    take_changed(&SquishBaseHeader::end_offset);
    return result;
}

int write_header_bytes(int file, const std::array<std::uint8_t, squish_base_header_size>& bytes) {
    return write_at(file, 0, bytes.data(), bytes.size()) ? 0 : -1;
}

}  // namespace

SquishBaseHeader new_base_header(const char* base_name) {
    SquishBaseHeader header{};
    header.header_length = squish_base_header_size;
    header.next_uid = 1;
    std::strncpy(header.base_name, base_name, base_name_width - 1);
    header.end_offset = squish_base_header_size;
    header.frame_header_length = squish_frame_header_size;
    return header;
}

SquishBaseHeader header_from_area(AreaHandle* area) {
    const SquishAreaData& data = area_data(area);
    SquishBaseHeader header{};
    header.header_length = data.header_length;
    header.message_count = area->message_count;
    header.highest_number = area->highest_number;
    header.message_limit = data.message_limit;
    header.extra_limit = data.extra_limit;
    header.purge_skip = data.purge_skip;
    header.high_water_uid = area->high_water;
    header.next_uid = data.next_uid;
    std::memcpy(header.base_name, data.base_name, base_name_width);
    header.base_name[base_name_width - 1] = '\0';
    header.message_head = data.message_head;
    header.free_head = data.free_head;
    header.free_tail = data.free_tail;
    header.end_offset = data.end_offset;
    header.message_tail = data.message_tail;
    header.frame_header_length = data.frame_header_length;
    return header;
}

void header_to_area(const SquishBaseHeader& header, AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    data.header_length = header.header_length;
    area->message_count = header.message_count;
    area->highest_number = header.highest_number;
    data.message_limit = header.message_limit;
    data.extra_limit = header.extra_limit;
    data.purge_skip = header.purge_skip;
    area->high_water = header.high_water_uid;
    data.next_uid = header.next_uid;
    std::memcpy(data.base_name, header.base_name, base_name_width);
    data.base_name[base_name_width - 1] = '\0';
    data.message_head = header.message_head;
    data.free_head = header.free_head;
    data.free_tail = header.free_tail;
    data.end_offset = header.end_offset;
    data.message_tail = header.message_tail;
    data.frame_header_length = header.frame_header_length;
    if (data.message_limit != 0 && data.purge_skip >= data.message_limit - 1) {
        data.message_limit = 0;
        data.purge_skip = 0;
    }
}

int read_base_header(int file, std::array<std::uint8_t, squish_base_header_size>& bytes) {
    const std::int64_t got = read_at(file, 0, bytes.data(), bytes.size());
    return got == static_cast<std::int64_t>(bytes.size()) ? 0 : -1;
}

int store_base_header(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    std::array<std::uint8_t, squish_base_header_size> bytes{};
    encode_base_header(header_from_area(area), bytes);
    if (data.change != nullptr) {
        data.change->files().header_stored(data.saved_header);
    }
    if (write_header_bytes(data.data_file, bytes) != 0) {
        write_header_bytes(data.data_file, data.saved_header);
        return -1;
    }
    data.saved_header = bytes;
    // The header is stored only once it is on disk, with the frames written before it.
    return commit_handle(data.data_file) == 0 ? 0 : -1;
}

int refresh_base_header(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    std::array<std::uint8_t, squish_base_header_size> disk{};
    if (read_base_header(data.data_file, disk) != 0) {
        return -1;
    }
    header_to_area(merged(decode_base_header(disk), header_from_area(area), saved_header(data)),
                   area);
    data.saved_header = disk;
    return 0;
}

int merge_base_header(AreaHandle* area, bool force) {
    if (area->locked && !force) {
        return 0;
    }
    if (refresh_base_header(area) != 0) {
        return -1;
    }
    return store_base_header(area);
}

bool header_changed(AreaHandle* area) {
    return !(header_from_area(area) == saved_header(area_data(area)));
}

}  // namespace msgbase::squish
