/*
 * Translates a message header between the in-memory form and the stored record, one function for
 * each direction. Zones and the destination's point are not stored, so a round trip puts the
 * caller's default zone in both addresses and 0 in that point. Reading also repairs dates: a stamp
 * that fails the range check is replaced from the date text.
 */
#include <cstring>

#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "msgbase/msgfiles/stored_header.h"
#include "support/bytes.h"
#include "support/fields.h"

namespace msgbase::msgfiles {

namespace {

// The width is deduced from the destination array, so a caller cannot pass a size that disagrees
// with the field.
template <std::size_t width>
void copy_text(char (&field)[width], const char* text) {
    put_text(reinterpret_cast<std::uint8_t*>(field), width, text);
}

// Plausible: a day, a year up to 2030, an hour and a minute in range. Month and seconds
// are not looked at.
bool plausible(DosStamp stamp) {
    const unsigned day = stamp.date & 0x1Fu;
    const unsigned year = stamp.date >> 9;
    const unsigned hours = stamp.time >> 11;
    const unsigned minutes = (stamp.time >> 5) & 0x3Fu;
    return day != 0 && year <= 50 && hours <= 23 && minutes <= 59;
}

// The stamp, or the parse of the date text when the stamp is not plausible. The text is
// parsed from a copy: the header keeps the stored text as it is.
DosStamp usable_stamp(DosStamp stamp, const char (&date_text)[20]) {
    // An all-zero stamp has day 0, so it too goes to the text.
    if (plausible(stamp)) {
        return stamp;
    }
    char text[date_text_size];
    std::memcpy(text, date_text, sizeof text);
    // The stored text may fill all 20 bytes with no NUL; the parser needs an end.
    text[sizeof text - 1] = '\0';
    text_to_stamp(text, stamp);
    return stamp;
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
    // Only the low 16 bits are kept: 70000 is stored as 4464.
    stored.reply_to = static_cast<std::uint16_t>(header.reply_to);
    stored.attribute = static_cast<std::uint16_t>(header.attributes);
    stored.next_reply = static_cast<std::uint16_t>(header.replies[0]);
    // The origin point travels in two fields, the second its complement as a check: point 5 gives
    // times_read 5 and cost 0xFFFA. Without a point both stay 0, which does not pass the check on
    // reading.
    if (header.origin.point != 0) {
        stored.times_read = header.origin.point;
        stored.cost = static_cast<std::uint16_t>(~header.origin.point);
    }
    return stored;
}

MessageHeader from_stored_header(const StoredHeader& stored, std::uint16_t default_zone) {
    MessageHeader header{};
    copy_text(header.from_name, stored.from_user);
    copy_text(header.to_name, stored.to_user);
    copy_text(header.subject, stored.subject);
    blank_field_controls(header.from_name);
    blank_field_controls(header.to_name);
    blank_field_controls(header.subject);
    copy_text(header.fts_date, stored.date_text);
    header.origin = {default_zone, stored.orig_net, stored.orig_node, 0};
    header.destination = {default_zone, stored.dest_net, stored.dest_node, 0};
    // The cast matters: ~ works on a promoted int, whose high bits would keep the two from
    // matching.
    if (stored.times_read != 0 && stored.times_read == static_cast<std::uint16_t>(~stored.cost)) {
        header.origin.point = stored.times_read;
    }
    header.written = usable_stamp(stored.date_written, stored.date_text);
    // The fallback is the same text as for the written date, so a message without a usable arrival
    // stamp takes the date in that text.
    header.arrived = usable_stamp(stored.date_arrived, stored.date_text);
    header.reply_to = stored.reply_to;
    header.attributes = stored.attribute;
    header.replies[0] = stored.next_reply;
    return header;
}

}  // namespace msgbase::msgfiles
