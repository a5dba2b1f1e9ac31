// The byte lock on the data file and the locked stretch of work it guards. Byte 0 of the data
// file is the lock; it is held on a descriptor of its own, counted per area handle.
#include <algorithm>

#include "msgbase/squish/area.h"
#include "support/platform.h"

namespace msgbase::squish {

namespace {

constexpr std::uint64_t lock_offset = 0;
constexpr std::uint64_t lock_length = 1;
constexpr std::uint32_t longest_pause = 16;

}  // namespace

Backoff::Backoff() : deadline_(platform().monotonic_milliseconds() + lock_wait()) {}

bool Backoff::pause() {
    const std::int64_t now = platform().monotonic_milliseconds();
    if (now >= deadline_) {
        return false;
    }
    platform().sleep_milliseconds(
        static_cast<std::uint32_t>(std::min<std::int64_t>(step_, deadline_ - now)));
    step_ = std::min(step_ * 2, longest_pause);
    return true;
}

int take_base_lock(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    if (data.lock_depth > 0) {
        ++data.lock_depth;
        return 1;
    }
    if (interface_settings().share_loaded_flag != 0) {
        if (platform().lock_range(data.lock_file, lock_offset, lock_length) != 0) {
            return 0;
        }
        data.lock_taken = true;
    }
    data.lock_depth = 1;
    return 1;
}

bool take_base_lock_waiting(AreaHandle* area) {
    Backoff backoff;
    while (take_base_lock(area) == 0) {
        if (!backoff.pause()) {
            set_last_error(error_file);
            return false;
        }
    }
    return true;
}

void drop_base_lock(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    if (data.lock_depth == 0 || --data.lock_depth > 0) {
        return;
    }
    if (data.lock_taken) {
        platform().unlock_range(data.lock_file, lock_offset, lock_length);
        data.lock_taken = false;
    }
}

int lock_area(AreaHandle* area) {
    if (check_area_handle(area) != 0 || finish_undo(area) != 0) {
        return -1;
    }
    if (area->locked) {
        return 0;
    }
    if (take_base_lock(area) == 0) {
        return -1;
    }
    area_data(area).tail_frame.reset();  // other processes may have written since
    if (refresh_base_header(area) != 0) {
        set_last_error(error_file);
        drop_base_lock(area);
        return -1;
    }
    if (load_index(area) != 0) {
        drop_base_lock(area);
        return -1;
    }
    area->locked = 1;
    return 0;
}

int unlock_area(AreaHandle* area) {
    if (check_area_handle(area) != 0 || !area->locked || finish_undo(area) != 0) {
        return -1;
    }
    // The area stays locked, its index held, until both reach the file: a later unlock (or
    // close_area) tries again, and no other process sees the half-written state meanwhile.
    area_data(area).tail_frame.reset();
    if (save_index(area) != 0) {
        return -1;
    }
    if (merge_base_header(area, true) != 0) {
        set_last_error(error_file);
        return -1;
    }
    release_index(area);
    area->locked = 0;
    drop_base_lock(area);
    return 0;
}

}  // namespace msgbase::squish
