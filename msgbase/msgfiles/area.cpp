// The *.MSG area: the opener, lock_area and unlock_area (no area lock in this storage) and
// close_area.
#include <new>
#include <string>

#include "msgbase/driver.h"
#include "msgbase/msgfiles/state.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase {

namespace {

using msgfiles::MsgAreaState;

constexpr AreaOps msg_operations = {
    .close_area = msgfiles::close_area,
    .open_message = msgfiles::open_message,
    .close_message = msgfiles::close_message,
    .read_message = msgfiles::read_message,
    .write_message = msgfiles::write_message,
    .kill_message = msgfiles::kill_message,
    .lock_area = msgfiles::lock_area,
    .unlock_area = msgfiles::unlock_area,
    .set_position = msgfiles::set_position,
    .get_position = msgfiles::get_position,
    .number_to_uid = msgfiles::number_to_uid,
    .uid_to_number = msgfiles::uid_to_number,
    .get_high_water = msgfiles::get_high_water,
    .set_high_water = msgfiles::set_high_water,
    .get_text_length = msgfiles::get_text_length,
    .get_control_length = msgfiles::get_control_length,
};

// Whether the area's directory (its path with the trailing separator) exists; unlike
// dir_exists, running out of memory is not "no directory": it throws.
bool directory_exists(const std::string& directory) {
    if (directory.size() == 1) {
        return true;  // the root
    }
    const std::string path = directory.substr(0, directory.size() - 1);
    FileInfo info{};
    return platform().stat_path(path.c_str(), &info) == 0 && info.kind == FileKind::directory;
}

// The directory that holds a path ("." when the path names none).
std::string parent_of(const std::string& path) {
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == path_separator) {
        parent.pop_back();
    }
    const std::size_t slash = parent.rfind(path_separator);
    return slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
}

// A directory that another process made in the meantime counts as made. A new one is on disk
// before anything is posted into it: a power cut would take it, and its mail, away.
bool make_area_directory(const char* path, const std::string& directory) {
    if (platform().make_directory(path) == 0) {
        return platform().commit_directory(parent_of(path).c_str()) == 0;
    }
    return directory_exists(directory);
}

// The whole path with its trailing separator: long paths are kept as they are.
bool keep_directory(MsgAreaState& state, const char* path) try {
    state.directory = path;
    add_trailing(state.directory, path_separator);
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

void release(AreaHandle* area) {
    auto* state = static_cast<MsgAreaState*>(area->driver_data);
    if (state != nullptr && state->listing != nullptr) {
        platform().close_directory(state->listing);
    }
    delete state;
    release_area(area);
}

AreaHandle* fail(AreaHandle* area, std::uint16_t error) {
    release(area);
    set_last_error(error);
    return nullptr;
}

}  // namespace

AreaHandle* open_msg_area(const char* path, std::uint16_t mode, std::uint16_t type) {
    AreaHandle* area = allocate_area(type, msg_operations);
    if (area == nullptr) {
        return nullptr;
    }
    auto* state = new (std::nothrow) MsgAreaState{};
    area->driver_data = state;
    if (state == nullptr) {
        return fail(area, error_no_memory);
    }
    area->length = sizeof(AreaHandle);
    area->high_water = 0xFFFFFFFF;
    if (path == nullptr) {
        return fail(area, error_no_entry);
    }
    if (!keep_directory(*state, path)) {
        return fail(area, error_no_memory);
    }
    state->read_only = mode == area_read_only;
    try {
        if (!directory_exists(state->directory) &&
            (mode == area_open_existing || state->read_only ||
             !make_area_directory(path, state->directory))) {
            return fail(area, error_no_entry);
        }
    } catch (const std::bad_alloc&) {
        return fail(area, error_no_memory);
    }
    if (msgfiles::scan_numbers(*area) != 0) {
        return fail(area, last_error());  // error_no_memory, or error_file: no listing
    }
    area->type = 0;
    area->header_size = message_header_size;
    set_last_error(error_none);
    return area;
}

int validate_msg_area(const char* path) {
    set_last_error(error_none);
    return path != nullptr && dir_exists(path) != 0 ? 1 : 0;
}

namespace msgfiles {

bool refused_read_only(AreaHandle& area) {
    if (!state_of(&area).read_only) {
        return false;
    }
    set_last_error(error_bad_argument);
    return true;
}

int lock_area(AreaHandle* area) {
    if (check_area_handle(area) != 0 || refused_read_only(*area)) {
        return -1;
    }
    set_last_error(error_none);
    return 0;
}

int unlock_area(AreaHandle* area) {
    return lock_area(area);
}

int close_area(AreaHandle* area) {
    if (check_area_handle(area) != 0) {
        return -1;
    }
    if (state_of(area).high_water_changed && !state_of(area).read_only) {
        write_high_water_message(*area);
    }
    if (state_of(area).open_messages != 0) {
        set_last_error(error_messages_open);
        return -1;
    }
    release(area);
    set_last_error(error_none);
    return 0;
}

}  // namespace msgfiles

}  // namespace msgbase
