// The high-water message: message 1, whose reply_to field keeps the area's high-water mark.
#include <new>

#include <cstring>
#include <optional>

#include "msgbase/dates.h"
#include "msgbase/msgfiles/state.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase::msgfiles {

namespace {

constexpr char high_water_text[] =
    "NOECHO\r\r"
    "Please ignore.  This message is only used by the RirovoRodo system to store\r"
    "the high water mark for each conference area."
    "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r"  // 27 line ends
    "(Frimp was here!)\r\r\r";
static_assert(sizeof high_water_text == 177, "the text is stored with its NUL");

// The mark an open message 1 holds, or none when it is not the high-water message.
std::optional<std::uint32_t> mark_in(MessageHandle* message) {
    MessageHeader header{};
    if (read_message(message, &header, 0, 0, nullptr, 0, nullptr) < 0 ||
        std::strcmp(header.from_name, high_water_sender) != 0) {
        return std::nullopt;
    }
    return header.reply_to;
}

enum class MessageOne { missing, high_water, other };

// What the file of message 1 holds now, whether it is listed or not: another process may
// have written it since the area was listed.
MessageOne look_at_message_one(AreaHandle& area) {
    const std::uint32_t current = area.current_number;
    MessageHandle* message = open_numbered(area, 1, file_read);
    area.current_number = current;
    if (message == nullptr) {
        return file_exists(message_path(state_of(&area), 1).c_str()) ? MessageOne::other
                                                                     : MessageOne::missing;
    }
    const bool ours = mark_in(message).has_value();
    close_message(message);
    return ours ? MessageOne::high_water : MessageOne::other;
}

MessageHeader high_water_header(std::uint32_t mark) {
    MessageHeader header{};
    header.attributes = attr_private | attr_received | attr_sent | attr_local;
    std::memcpy(header.from_name, high_water_sender, sizeof high_water_sender);
    std::memcpy(header.to_name, high_water_sender, sizeof high_water_sender);
    std::strcpy(header.subject, "High wadda' mark");
    header.origin.zone = interface_settings().default_zone;
    header.destination.zone = interface_settings().default_zone;
    header.arrived = current_stamp();
    header.written = current_stamp();
    header.reply_to = mark;
    return header;
}

}  // namespace

// Mail in message 1 is never replaced: the message is written only where no message 1 is,
// or over the high-water message itself. It is written whole before it takes the number.
void write_high_water_message(AreaHandle& area) try {
    Naming naming = Naming::replace;
    switch (look_at_message_one(area)) {
        case MessageOne::missing:
            naming = Naming::only_if_missing;
            break;
        case MessageOne::high_water:
            break;
        case MessageOne::other:
            return;
    }
    const std::uint32_t current = area.current_number;
    MessageHandle* message = open_draft(area, 1, naming);
    area.current_number = current;
    if (message == nullptr) {
        return;
    }
    const MessageHeader header = high_water_header(area.high_water);
    write_message(message, 0, &header, high_water_text, sizeof high_water_text,
                  sizeof high_water_text, 0, nullptr);
    close_message(message);
} catch (const std::bad_alloc&) {
    // As every failure of this write: the mark is not kept, and close_area goes on.
}

// Reads the mark from message 1 the first time; while message 1 is missing it stays unknown
// and is looked for again at the next call. Looking does not move the current message.
std::uint32_t get_high_water(AreaHandle* area) {
    if (check_area_handle(area) != 0) {
        return bad_handle_result;
    }
    if (area->high_water != 0xFFFFFFFF) {
        return area->high_water;
    }
    const std::uint32_t current = area->current_number;
    MessageHandle* message = open_message(area, open_read, 1);
    area->current_number = current;
    if (message == nullptr) {
        return 0;
    }
    area->high_water = mark_in(message).value_or(0);
    close_message(message);
    return area->high_water;
}

// Only records the mark; close_area writes it.
int set_high_water(AreaHandle* area, std::uint32_t number) {
    if (check_area_handle(area) != 0) {
        return -1;
    }
    if (number != area->high_water) {
        state_of(area).high_water_changed = true;
    }
    area->high_water = number;
    return 0;
}

}  // namespace msgbase::msgfiles
