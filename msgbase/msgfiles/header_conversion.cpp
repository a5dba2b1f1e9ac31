#include <cstring>

#include "msgbase/msgfiles/stored_header.h"
#include "support/bytes.h"

namespace msgbase::msgfiles {

namespace {

template <std::size_t width>
void copy_text(char (&field)[width], const char* text) {
    put_text(reinterpret_cast<std::uint8_t*>(field), width, text);
}

}  // namespace

StoredHeader to_stored_header(const MessageHeader& header) {
    StoredHeader stored{};
    copy_text(stored.from_user, header.from_name);
    copy_text(stored.to_user, header.to_name);
    copy_text(stored.subject, header.subject);
    if (header.fts_date[0] != '\0') {
        copy_text(stored.date_text, header.fts_date);
    } else {
        format_date_text(header.written, stored.date_text);
    }
    stored.orig_net = header.origin.net;
    stored.orig_node = header.origin.node;
    stored.dest_net = header.destination.net;
    stored.dest_node = header.destination.node;
    stored.date_written = header.written;
    stored.date_arrived = header.arrived;
    stored.reply_to = static_cast<std::uint16_t>(header.reply_to);
    stored.attribute = static_cast<std::uint16_t>(header.attributes);
    stored.next_reply = static_cast<std::uint16_t>(header.replies[0]);
    if (header.origin.point != 0) {
        stored.times_read = header.origin.point;
        stored.cost = static_cast<std::uint16_t>(~header.origin.point);
    }
    return stored;
}

}  // namespace msgbase::msgfiles
