#include "tool/posting.h"

#include "msgbase/area.h"
#include "tool/area_directories.h"

namespace msgbase {

namespace {

// The control information of every posted message: the text of one empty kludge.
constexpr std::string_view control_information = "\x01";

// Locks the area when it can (a lock held elsewhere is waited for by write_message) and
// writes the new message; the lock is let go before the area is closed.
PostOutcome write_into(Area& area, const MessageHeader& header, const MessageText& text) {
    Result<AreaLock> lock = area.lock();
    // A failed create may have moved highest_number on; report the number as it was asked for.
    const std::uint64_t number = std::uint64_t{area.highest_number()} + 1;
    Result<Message> message = area.open_message(open_create, 0);
    if (!message) {
        return {PostResult::cannot_create_message, number};
    }
    bool written =
        message.value().write(header, {text.bytes, text.length}, control_information).ok();
    written = message.value().close().ok() && written;
    written = (!lock || lock.value().unlock().ok()) && written;
    return {written ? PostResult::posted : PostResult::cannot_write, 0};
}

// close_area is tried once here and, when it fails (a passing fault), once more by the
// Area's destructor, which keeps an area that still does not close for close_left_areas.
PostOutcome post_into(Area area, const MessageHeader& header, const MessageText& text) {
    const PostOutcome outcome = write_into(area, header, text);
    if (!area.close() && outcome.result == PostResult::posted) {
        return {PostResult::cannot_write, 0};
    }
    return outcome;
}

}  // namespace

PostOutcome post_message(const AreaLookup& area, const MessageHeader& header,
                         const MessageText& text) {
    InterfaceSettings settings{};
    settings.default_zone = area_default_zone;
    open_interface(settings);
    PostOutcome outcome{PostResult::cannot_open_area, 0};
    // A directory that cannot be made leaves the area unopenable, which open_area reports.
    make_missing_parents(area.area_path);
    if (Result<Area> opened = Area::open(area.area_path, area_open_or_create, area.storage_type)) {
        outcome = post_into(std::move(opened).value(), header, text);
    }
    close_interface();
    return outcome;
}

}  // namespace msgbase
