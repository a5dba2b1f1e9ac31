/*
 * Holds one area for changing: open starts the interface and then the area, lock waits for sole
 * use, and finish undoes in reverse order whatever was reached. The members record that progress,
 * so finish may follow a failure at any step or be called twice. lock needs a successful open.
 */
#include "cli/write_area.h"

#include "cli/escape.h"
#include "msgbase/area_file.h"
#include "support/platform.h"

namespace msgbase::cli {

namespace {

constexpr std::uint32_t lock_retry_milliseconds = 10;

}  // namespace

// Errors are lost here, so call finish first to learn whether the area was saved.
WriteArea::~WriteArea() {
    std::string ignored;
    finish(ignored);
}

bool WriteArea::open(const AreaChoice& choice, std::string& problem) {
    InterfaceSettings settings{};
    settings.default_zone = area_default_zone;
    open_interface(settings);
    // Set before the area is opened, so finish closes the interface even if that fails.
    interface_open_ = true;
    area_ = open_area(choice.path.c_str(), area_open_existing, choice.storage_type);
    if (area_ == nullptr) {
        problem =
            std::string("cannot open ") +
            ((choice.storage_type & type_squish) != 0 ? "the Squish base " : "the *.MSG area ") +
            terminal_line(choice.path) + ": " + error_text(last_error());
        return false;
    }
    return true;
}

bool WriteArea::lock(std::string& problem) {
    const Platform& os = platform();
    const std::int64_t deadline = os.monotonic_milliseconds() + lock_wait();
    for (;;) {
        // A lock that another process holds leaves last_error alone.
        set_last_error(error_none);
        if (area_->ops->lock_area(area_) == 0) {
            locked_ = true;
            return true;
        }
        if (last_error() != error_none) {
            problem = std::string("cannot lock the area: ") + error_text(last_error());
            return false;
        }
        // Tested after an attempt, so a wait of 0 still tries once.
        if (os.monotonic_milliseconds() >= deadline) {
            problem = "another program keeps the area locked";
            return false;
        }
        os.sleep_milliseconds(lock_retry_milliseconds);
    }
}

bool WriteArea::finish(std::string& problem) {
    bool finished = true;
    if (locked_) {
        // Cleared first, so a failed unlock is not repeated by the destructor.
        locked_ = false;
        if (area_->ops->unlock_area(area_) != 0) {
            problem = std::string("cannot save the area: ") + error_text(last_error());
            finished = false;
        }
    }
    if (area_ != nullptr) {
        // Closing goes ahead after a failed unlock, but the first problem is the one kept.
        if (area_->ops->close_area(area_) != 0 && finished) {
            problem = std::string("cannot close the area: ") + error_text(last_error());
            finished = false;
        }
        area_ = nullptr;
    }
    if (interface_open_) {
        close_interface();
        interface_open_ = false;
    }
    return finished;
}

}  // namespace msgbase::cli
