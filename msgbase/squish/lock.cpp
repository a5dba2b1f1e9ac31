// The byte lock on the data file and the locked stretch of work it guards. Byte 0 of the data
// file is the lock.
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

bool ByteLock::take() {
    if (depth_ > 0) {
        ++depth_;
        return true;
    }
    if (interface_settings().share_loaded_flag != 0) {
        if (!file_.lock(lock_offset, lock_length)) {
            return false;
        }
        taken_ = true;
    }
    depth_ = 1;
    return true;
}

Status ByteLock::take_waiting() {
    Backoff backoff;
    while (!take()) {
        if (!backoff.pause()) {
            return Status::failure(error_file);
        }
    }
    return success;
}

void ByteLock::drop() {
    if (depth_ == 0 || --depth_ > 0) {
        return;
    }
    if (taken_) {
        file_.unlock(lock_offset, lock_length);
        taken_ = false;
    }
}

bool take_base_lock(const std::string& path, ByteLock& lock, std::string& problem) {
    File lock_file(path + ".sqd", file_read_write);
    if (!lock_file.open()) {
        problem = "cannot open " + path + ".sqd";
        return false;
    }
    lock.attach(std::move(lock_file));
    if (Status status = lock.take_waiting(); !status) {
        problem = "another program holds the lock of " + path + ".sqd";
        return false;
    }
    return true;
}

Status lock_area(SquishArea& area) {
    if (area.locked()) {
        return success;
    }
    if (!area.lock.take()) {
        return Status::refused();
    }
    LockHold hold(area.lock);
    area.tail_frame.reset();  // other processes may have written since
    area.read_ahead.forget();
    if (Status status = refresh_base_header(area); !status) {
        return status;
    }
    IndexHold held(area.index);
    if (Status status = load_index(area); !status) {
        return status;
    }
    // Only this handle changes the data file until unlock_area: what it appends is gathered
    // and written out at the latest by the save's first commit.
    if (area.lock.taken()) {
        area.data.gather_writes();
    }
    held.keep();
    hold.keep();
    area.become_locked();
    return success;
}

Status unlock_area(SquishArea& area) {
    if (!area.locked()) {
        return Status::refused();
    }
    // The area stays locked, its index held, until both reach the file: a later unlock (or
    // close_area) tries again, and no other process sees the half-written state meanwhile.
    area.tail_frame.reset();
    Journal journal(area, Journal::Undo::none);
    if (Status status = save_held_work(area, journal); !status) {
        return status;
    }
    if (!area.data.stop_gathering()) {
        return Status::failure(error_file);
    }
    area.index.release();
    area.become_unlocked();
    area.lock.drop();
    return success;
}

}  // namespace msgbase::squish
