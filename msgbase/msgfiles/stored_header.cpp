/*
 * Copies a message header between its struct and its 190 bytes on disk, field by field at the
 * offsets in stored_offset, so struct padding never reaches the file. The two directions mirror
 * each other: a field moved in one must move in the other too.
 */
#include "msgbase/msgfiles/stored_header.h"

#include <cstring>

#include "support/bytes.h"

namespace msgbase::msgfiles {

namespace {

// The date takes the first two bytes and the time the next two: date_written at 176 has its time
// at 178, and date_arrived follows at 180.
void put_stamp(std::uint8_t* out, DosStamp stamp) {
    put_u16(out, stamp.date);
    put_u16(out + 2, stamp.time);
}

DosStamp get_stamp(const std::uint8_t* in) {
    return {get_u16(in), get_u16(in + 2)};
}

}  // namespace

// Every byte of `out` is set: 164 of text, then 13 values of 16 bits. write_message passes an
// uninitialised array, so a skipped field would send stray stack bytes to the file.
void encode_stored_header(const StoredHeader& stored, StoredBytes out) {
    namespace at = stored_offset;
    std::uint8_t* bytes = out.data();
    // Each array's own size sets the count, so it must equal the gap to the next offset: 36 bytes
    // from 0 end where to_user starts.
    std::memcpy(bytes + at::from_user, stored.from_user, sizeof stored.from_user);
    std::memcpy(bytes + at::to_user, stored.to_user, sizeof stored.to_user);
    std::memcpy(bytes + at::subject, stored.subject, sizeof stored.subject);
    std::memcpy(bytes + at::date_text, stored.date_text, sizeof stored.date_text);
    put_u16(bytes + at::times_read, stored.times_read);
    put_u16(bytes + at::dest_node, stored.dest_node);
    put_u16(bytes + at::orig_node, stored.orig_node);
    put_u16(bytes + at::cost, stored.cost);
    put_u16(bytes + at::orig_net, stored.orig_net);
    put_u16(bytes + at::dest_net, stored.dest_net);
    put_stamp(bytes + at::date_written, stored.date_written);
    put_stamp(bytes + at::date_arrived, stored.date_arrived);
    put_u16(bytes + at::reply_to, stored.reply_to);
    put_u16(bytes + at::attribute, stored.attribute);
    put_u16(bytes + at::next_reply, stored.next_reply);
}

StoredHeader decode_stored_header(ConstStoredBytes in) {
    namespace at = stored_offset;
    const std::uint8_t* bytes = in.data();
    StoredHeader stored{};
    // A text that fills its field arrives without a NUL, so these arrays can't be used as C
    // strings yet.
    std::memcpy(stored.from_user, bytes + at::from_user, sizeof stored.from_user);
    std::memcpy(stored.to_user, bytes + at::to_user, sizeof stored.to_user);
    std::memcpy(stored.subject, bytes + at::subject, sizeof stored.subject);
    std::memcpy(stored.date_text, bytes + at::date_text, sizeof stored.date_text);
    stored.times_read = get_u16(bytes + at::times_read);
    stored.dest_node = get_u16(bytes + at::dest_node);
    stored.orig_node = get_u16(bytes + at::orig_node);
    stored.cost = get_u16(bytes + at::cost);
    stored.orig_net = get_u16(bytes + at::orig_net);
    stored.dest_net = get_u16(bytes + at::dest_net);
    stored.date_written = get_stamp(bytes + at::date_written);
    stored.date_arrived = get_stamp(bytes + at::date_arrived);
    stored.reply_to = get_u16(bytes + at::reply_to);
    stored.attribute = get_u16(bytes + at::attribute);
    stored.next_reply = get_u16(bytes + at::next_reply);
    return stored;
}

}  // namespace msgbase::msgfiles
