// The index: held in memory while the area is locked, read and written entry by entry in the
// file otherwise.
#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"
#include "support/files.h"

namespace msgbase::squish {

namespace {

using EntryBytes = std::array<std::uint8_t, squish_index_entry_size>;

std::uint64_t entry_offset(std::uint32_t place) {
    return std::uint64_t{place} * squish_index_entry_size;
}

}  // namespace

int load_index(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    const std::int64_t size = file_length(data.index_file);
    if (size < 0) {
        set_last_error(error_file);
        return -1;
    }
    if (size + index_growth >= index_bound) {
        set_last_error(error_no_memory);
        return -1;
    }
    const auto used = static_cast<std::uint32_t>(size);
    std::unique_ptr<std::uint8_t[]> index(new (std::nothrow) std::uint8_t[used + index_growth]);
    if (index == nullptr) {
        set_last_error(error_no_memory);
        return -1;
    }
    if (used > 0 && read_at(data.index_file, 0, index.get(), used) != size) {
        set_last_error(error_file);
        return -1;
    }
    data.index = std::move(index);
    data.uids_rise.reset();
    data.index_capacity = used + index_growth;
    data.index_used = used;
    data.index_high_mark = used;
    data.index_dirty_from = used;
    return 0;
}

int save_index(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    if (data.index == nullptr) {
        return -1;
    }
    if (data.index_dirty_from < data.index_high_mark) {
        if (data.change != nullptr) {
            data.change->index_stretch_written(data.index_dirty_from, data.index_high_mark);
        }
        if (!write_at(data.index_file, data.index_dirty_from,
                      data.index.get() + data.index_dirty_from,
                      data.index_high_mark - data.index_dirty_from)) {
            set_last_error(error_file);
            return -1;
        }
        data.index_dirty_from = data.index_high_mark;
    }
    if (commit_handle(data.index_file) != 0) {
        set_last_error(error_file);
        return -1;
    }
    return 0;
}

void release_index(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    data.index.reset();
    data.uids_rise.reset();
}

int reserve_index_room(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    if (data.index_used + squish_index_entry_size <= data.index_capacity) {
        return 0;
    }
    const std::uint32_t capacity = data.index_capacity + index_growth;
    std::unique_ptr<std::uint8_t[]> grown;
    if (capacity < index_bound) {
        grown.reset(new (std::nothrow) std::uint8_t[capacity]);
    }
    if (grown == nullptr) {
        return unlock_area(area);
    }
    std::memcpy(grown.get(), data.index.get(), data.index_used);
    data.index = std::move(grown);
    data.index_capacity = capacity;
    return 0;
}

int read_index_entry(AreaHandle* area, std::uint32_t place, SquishIndexEntry& entry) {
    SquishAreaData& data = area_data(area);
    const std::uint64_t offset = entry_offset(place);
    EntryBytes bytes{};
    if (data.index != nullptr) {
        if (offset + squish_index_entry_size > data.index_used) {
            set_last_error(error_no_entry);
            return -1;
        }
        std::memcpy(bytes.data(), data.index.get() + offset, bytes.size());
    } else if (read_at(data.index_file, offset, bytes.data(), bytes.size()) !=
               static_cast<std::int64_t>(bytes.size())) {
        set_last_error(error_file);
        return -1;
    }
    entry = decode_index_entry(bytes);
    return entry.frame_offset == 0 ? -1 : 0;
}

int write_index_entry(AreaHandle* area, const SquishIndexEntry& entry, std::uint32_t place) {
    SquishAreaData& data = area_data(area);
    const std::uint64_t offset = entry_offset(place);
    EntryBytes bytes{};
    encode_index_entry(entry, bytes);
    if (data.index != nullptr) {
        if (offset > data.index_used) {
            return -1;
        }
        if (offset + bytes.size() > data.index_capacity) {
            set_last_error(error_no_memory);
            return -1;
        }
        const auto end = static_cast<std::uint32_t>(offset + bytes.size());
        std::memcpy(data.index.get() + offset, bytes.data(), bytes.size());
        data.index_used = std::max(data.index_used, end);
        const std::uint32_t entries = data.index_used / std::uint32_t{squish_index_entry_size};
        if ((place > 0 && held_uid(data, place - 1) >= entry.uid) ||
            (place + 1 < entries && entry.uid >= held_uid(data, place + 1))) {
            data.uids_rise.reset();  // the order may be broken: found out again when asked
        }
        data.index_high_mark = std::max(data.index_high_mark, end);
        data.index_dirty_from = std::min(data.index_dirty_from, static_cast<std::uint32_t>(offset));
        return 0;
    }
    if (data.change != nullptr) {
        // What the file held there, so that the change can put it back: all 12 bytes, or
        // as many as the file holds there (none for an entry added at its end).
        EntryBytes old{};
        const std::int64_t got = read_at(data.index_file, offset, old.data(), old.size());
        if (got < 0 || (got < static_cast<std::int64_t>(old.size()) &&
                        file_length(data.index_file) != static_cast<std::int64_t>(offset) + got)) {
            set_last_error(error_file);
            return -1;
        }
        data.change->files().index_entry_written(offset, old);
    }
    if (!write_at(data.index_file, offset, bytes.data(), bytes.size())) {
        set_last_error(error_file);
        return -1;
    }
    return 0;
}

}  // namespace msgbase::squish
