// A Squish area as a whole: opening it (creating the base where asked), the operation table,
// and closing it.
#include <cstring>
#include <new>

#include "msgbase/driver.h"
#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"
#include "msgbase/squish/squish.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase {

namespace squish {

namespace {

constexpr unsigned open_existing_flags = file_read_write;
constexpr unsigned create_flags = file_read_write | file_create | file_truncate;

std::string data_name(const SquishAreaData& data) {
    return data.path + ".sqd";
}

std::string index_name(const SquishAreaData& data) {
    return data.path + ".sqi";
}

int open_by_name(const std::string& name, unsigned flags) {
    return platform().open_file(name.c_str(), flags);
}

void close_if_open(int& file) {
    if (file >= 0) {
        platform().close_file(file);
        file = -1;
    }
}

void close_files(SquishAreaData& data) {
    close_if_open(data.data_file);
    close_if_open(data.index_file);
    close_if_open(data.lock_file);
}

// The data file holds fewer bytes than a base header: another process is creating the base.
bool header_incomplete(int data_file) {
    const std::int64_t length = file_length(data_file);
    return length >= 0 && length < static_cast<std::int64_t>(squish_base_header_size);
}

// The base header, waiting (with area_open_or_create) while another process is still
// writing it. 0, or -1 when it stays short.
int read_opening_header(int data_file, std::uint16_t mode,
                        std::array<std::uint8_t, squish_base_header_size>& bytes) {
    Backoff backoff;
    while (read_base_header(data_file, bytes) != 0) {
        if (mode != area_open_or_create) {
            return -1;
        }
        if (!header_incomplete(data_file)) {
            return read_base_header(data_file, bytes);  // completed since the read
        }
        if (!backoff.pause()) {
            return -1;
        }
    }
    return 0;
}

void release_squish_area(AreaHandle* area) {
    auto* data = static_cast<SquishAreaData*>(area->driver_data);
    if (data != nullptr) {
        close_files(*data);
    }
    delete data;
    release_area(area);
}

MessageHandle* open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) {
    if (check_area_handle(area) != 0) {
        return nullptr;
    }
    return mode == open_create ? open_new_message(area, number)
                               : open_existing_message(area, mode, number);
}

int close_area(AreaHandle* area) {
    if (check_area_handle(area) != 0) {
        return -1;
    }
    if (finish_undo(area) != 0) {
        return -1;  // a failed change not yet undone in the files: the area stays open
    }
    if (area->locked && unlock_area(area) != 0) {
        return -1;  // still locked, its work not yet in the files: the area stays open
    }
    if (header_changed(area)) {
        if (!take_base_lock_waiting(area)) {
            return -1;
        }
        BaseLockHold hold(area);
        if (merge_base_header(area, true) != 0) {
            set_last_error(error_file);
            return -1;
        }
    }
    if (area_data(area).open_messages != 0) {
        set_last_error(error_messages_open);
        return -1;
    }
    release_squish_area(area);
    return 0;
}

const AreaOps squish_table = {
    close_area,     open_message,   close_message,   read_message,
    write_message,  kill_message,   lock_area,       unlock_area,
    set_position,   get_position,   number_to_uid,   uid_to_number,
    get_high_water, set_high_water, get_text_length, get_control_length,
};

}  // namespace

int open_base_files(AreaHandle* area, std::uint16_t& mode) {
    SquishAreaData& data = area_data(area);
    const std::string data_path = data_name(data);
    const std::string index_path = index_name(data);
    data.data_file =
        open_by_name(data_path, mode == area_create ? create_flags : open_existing_flags);
    if (data.data_file < 0 && mode == area_open_or_create) {
        data.data_file = open_by_name(data_path, create_flags | file_exclusive);
        if (data.data_file >= 0) {
            mode = area_create;
        } else {
            // Another process created it since the first try: open it as it stands.
            data.data_file = open_by_name(data_path, open_existing_flags);
        }
    }
    if (data.data_file < 0) {
        set_last_error(error_no_entry);
        return 0;
    }
    data.index_file =
        open_by_name(index_path, mode == area_create ? create_flags : open_existing_flags);
    if (data.index_file < 0 && mode == area_open_or_create) {
        // An existing data file without its index is left alone, unless another process is
        // still creating the base: then its index file is on the way. A creator makes the
        // index file before it writes the header, so an index missing after the header was
        // seen whole is missing for good.
        Backoff backoff;
        for (;;) {
            const bool incomplete = header_incomplete(data.data_file);
            data.index_file = open_by_name(index_path, open_existing_flags);
            if (data.index_file >= 0 || !incomplete || !backoff.pause()) {
                break;
            }
        }
    }
    if (data.index_file < 0) {
        close_if_open(data.data_file);
        set_last_error(error_no_entry);
        return 0;
    }
    return 1;
}

int reopen_base_files(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    const int data_file = open_by_name(data_name(data), open_existing_flags);
    const int index_file = open_by_name(index_name(data), open_existing_flags);
    if (data_file < 0 || index_file < 0) {
        for (const int file : {data_file, index_file}) {
            if (file >= 0) {
                platform().close_file(file);
            }
        }
        set_last_error(error_no_entry);
        return -1;
    }
    close_if_open(data.data_file);
    close_if_open(data.index_file);
    data.data_file = data_file;
    data.index_file = index_file;
    return 0;
}

}  // namespace squish

using squish::area_data;
using squish::SquishAreaData;

AreaHandle* open_squish_area(const char* path, std::uint16_t mode, std::uint16_t type) try {
    if (path == nullptr) {
        set_last_error(error_no_entry);
        return nullptr;
    }
    AreaHandle* area = allocate_area(type, squish::squish_table);
    if (area == nullptr) {
        return nullptr;
    }
    auto* data = new (std::nothrow) SquishAreaData{};
    if (data == nullptr) {
        release_area(area);
        set_last_error(error_no_memory);
        return nullptr;
    }
    area->driver_data = data;
    area->length = squish::squish_area_length;
    try {
        data->path = path;
    } catch (const std::bad_alloc&) {
        squish::release_squish_area(area);
        throw;
    }
    std::strncpy(data->base_name, path, base_name_width - 1);

    const std::uint16_t asked = mode;
    if (squish::open_base_files(area, mode) == 0) {
        squish::release_squish_area(area);
        return nullptr;
    }
    data->lock_file = squish::open_by_name(squish::data_name(*data), file_read_write);
    if (data->lock_file < 0) {
        squish::release_squish_area(area);
        set_last_error(error_no_entry);
        return nullptr;
    }
    SquishBaseHeader header = squish::new_base_header(data->base_name);
    if (mode == area_create) {
        encode_base_header(header, data->saved_header);
    } else {
        if (squish::read_opening_header(data->data_file, asked, data->saved_header) != 0) {
            squish::release_squish_area(area);
            set_last_error(error_file);
            return nullptr;
        }
        header = decode_base_header(data->saved_header);
        std::memcpy(header.base_name, data->base_name, base_name_width);
    }
    squish::header_to_area(header, area);
    data->position_next = data->message_head;
    if (mode == area_create && squish::store_base_header(area) != 0) {
        squish::release_squish_area(area);
        set_last_error(error_file);
        return nullptr;
    }
    area->type = type_squish;
    area->header_size = message_header_size;
    return area;
} catch (const std::bad_alloc&) {
    set_last_error(error_no_memory);
    return nullptr;
}

int validate_squish_area(const char* path) try {
    if (path == nullptr) {
        return 0;
    }
    const std::string base = path;
    return file_exists((base + ".sqd").c_str()) && file_exists((base + ".sqi").c_str()) ? 1 : 0;
} catch (const std::bad_alloc&) {
    return 0;
}

void set_limits(AreaHandle* area, std::uint32_t message_limit, std::uint32_t purge_skip,
                std::uint32_t extra_limit) {
    if (area == nullptr || area->id != area_handle_id || area->type != type_squish) {
        return;
    }
    SquishAreaData& data = area_data(area);
    if (message_limit != keep_limit) {
        data.message_limit = message_limit;
    }
    if (purge_skip != keep_limit) {
        data.purge_skip = purge_skip;
    }
    if (extra_limit != keep_limit) {
        data.extra_limit = static_cast<std::uint16_t>(extra_limit);
    }
}

}  // namespace msgbase
