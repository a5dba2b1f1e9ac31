// The high-water message: message 1, whose reply_to field keeps the area's high-water mark.
#include <cstring>

#include "msgbase/msgfiles/state.h"
#include "msgbase/msgfiles/stored_header.h"
#include "support/dates.h"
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

enum class MessageOne { missing, high_water, other };

// What the file of message 1 holds now, looked at in the directory itself: another process
// may have written it since the area was listed.
MessageOne look_at_message_one(const MsgAreaState& state) {
    const std::string path = message_path(state, 1);
    const int file = platform().open_file(path.c_str(), file_read);
    if (file < 0) {
        return file_exists(path.c_str()) ? MessageOne::other : MessageOne::missing;
    }
    std::uint8_t bytes[stored_header_size];
    const bool whole = read_block(file, bytes, sizeof bytes) == sizeof bytes;
    platform().close_file(file);
    if (!whole) {
        return MessageOne::other;
    }
    const StoredHeader stored = decode_stored_header(ConstStoredBytes(bytes));
    return std::memcmp(stored.from_user, high_water_sender, sizeof high_water_sender) == 0
               ? MessageOne::high_water
               : MessageOne::other;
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
// or over the high-water message itself.
void write_high_water_message(AreaHandle& area) {
    unsigned flags = file_read_write | file_create;
    switch (look_at_message_one(state_of(&area))) {
        case MessageOne::missing:
            flags |= file_exclusive;
            break;
        case MessageOne::high_water:
            flags |= file_truncate;
            break;
        case MessageOne::other:
            return;
    }
    MessageHandle* message = open_numbered(area, 1, flags, true);
    if (message == nullptr) {
        return;
    }
    const MessageHeader header = high_water_header(area.high_water);
    write_message(message, 0, &header, high_water_text, sizeof high_water_text,
                  sizeof high_water_text, 0, nullptr);
    close_message(message);
}

}  // namespace msgbase::msgfiles
