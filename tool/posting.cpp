#include "tool/posting.h"

#include <new>
#include <vector>

#include "msgbase/msgbase.h"
#include "tool/area_directories.h"

namespace msgbase {

namespace {

// Areas whose close_area failed twice; see close_left_areas.
std::vector<AreaHandle*> left_open;

// close_area, tried once more when it fails (a passing fault). An area that still does not
// close is kept, with what it holds, for close_left_areas or the end of the process.
bool close_or_keep(AreaHandle* area) {
    if (area->ops->close_area(area) == 0) {
        return true;
    }
    if (area->ops->close_area(area) != 0) {
        try {
            left_open.push_back(area);
        } catch (const std::bad_alloc&) {
            // Only the end of the process can release it now.
        }
    }
    return false;
}

// The control information of every posted message: the NUL-ended text of one empty kludge.
constexpr char control_information[] = "\x01";
constexpr std::uint32_t control_length = sizeof control_information - 1;

// unlock_area when lock_area had taken it, then close_area; false when either fails.
bool unlock_and_close(AreaHandle* area, bool locked) {
    bool released = true;
    if (locked && area->ops->unlock_area(area) != 0) {
        released = false;
    }
    if (!close_or_keep(area)) {
        released = false;
    }
    return released;
}

PostOutcome post_into(AreaHandle* area, const MessageHeader& header, const MessageText& text) {
    const bool locked = area->ops->lock_area(area) == 0;
    // A failed create may have moved highest_number on; report the number as it was asked for.
    const std::uint64_t number = std::uint64_t{area->highest_number} + 1;
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    if (message == nullptr) {
        unlock_and_close(area, locked);
        return {PostResult::cannot_create_message, number};
    }
    bool written = area->ops->write_message(message, 0, &header, text.bytes, text.length,
                                            text.length, control_length, control_information) == 0;
    written = area->ops->close_message(message) == 0 && written;
    written = unlock_and_close(area, locked) && written;
    return {written ? PostResult::posted : PostResult::cannot_write, 0};
}

}  // namespace

std::size_t close_left_areas() {
    std::vector<AreaHandle*> still_open;
    for (AreaHandle* area : left_open) {
        if (area->ops->close_area(area) != 0) {
            still_open.push_back(area);
        }
    }
    left_open.swap(still_open);
    return left_open.size();
}

PostOutcome post_message(const AreaLookup& area, const MessageHeader& header,
                         const MessageText& text) {
    InterfaceSettings settings{};
    settings.default_zone = area_default_zone;
    open_interface(settings);
    PostOutcome outcome{PostResult::cannot_open_area, 0};
    // A directory that cannot be made leaves the area unopenable, which open_area reports.
    make_missing_parents(area.area_path);
    if (AreaHandle* handle =
            open_area(area.area_path.c_str(), area_open_or_create, area.storage_type)) {
        outcome = post_into(handle, header, text);
    }
    close_interface();
    return outcome;
}

}  // namespace msgbase
