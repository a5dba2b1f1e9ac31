/*
 * Copies each record field by field between its struct and a byte span at the named offsets, so
 * the compiler's padding never reaches the file. Encoders fill a span the caller owns, and
 * decoders return a fresh struct. Neither side judges the values: a wrong frame_id or an odd
 * message limit passes through, and the callers test for it. The two hash functions at the end
 * derive an index entry's name_hash from a message header.
 */
#include "msgbase/squish/formats.h"

#include <algorithm>
#include <cstring>

#include "support/bytes.h"

namespace msgbase::squish {

namespace {

// An address takes eight bytes, so origin at 148 ends exactly where destination at 156 begins.
// get_address relies on the same order of the four numbers.
void put_address(std::uint8_t* out, const NetAddress& address) {
    put_u16(out, address.zone);
    put_u16(out + 2, address.net);
    put_u16(out + 4, address.node);
    put_u16(out + 6, address.point);
}

NetAddress get_address(const std::uint8_t* in) {
    return {get_u16(in), get_u16(in + 2), get_u16(in + 4), get_u16(in + 6)};
}

// Four bytes, the date before the time; get_stamp has to keep that order.
void put_stamp(std::uint8_t* out, const DosStamp& stamp) {
    put_u16(out, stamp.date);
    put_u16(out + 2, stamp.time);
}

DosStamp get_stamp(const std::uint8_t* in) {
    return {get_u16(in), get_u16(in + 2)};
}

// Taking the array by reference lets its declared size set the number of bytes copied. That size
// has to match the room between the field's offset and the next one, since the offsets are
// separate constants.
template <std::size_t width>
void put_field(std::uint8_t* out, const char (&field)[width]) {
    std::memcpy(out, field, width);
}

template <std::size_t width>
void get_field(char (&field)[width], const std::uint8_t* in) {
    std::memcpy(field, in, width);
}

// A text field as read: up to its NUL, at most width - 1 characters, the rest NUL.
void get_text(char* out, std::size_t width, const std::uint8_t* in) {
    std::size_t length = 0;
    // One byte is held back for the NUL: with a width of 80, at most 79 characters are taken, even
    // when the stored field has no NUL at all.
    while (length + 1 < width && in[length] != 0) {
        ++length;
    }
    std::memcpy(out, in, length);
    // Clearing the rest matters because SquishBaseHeader's == compares the whole array: stray
    // bytes after the NUL in the file would otherwise make equal names look different.
    std::memset(out + length, 0, width - length);
}

}  // namespace

void encode_base_header(const SquishBaseHeader& header,
                        std::span<std::uint8_t, squish_base_header_size> out) {
    namespace at = base_header_at;
    std::uint8_t* p = out.data();
    // Bytes 2 and 3 and everything from 132 on belong to no field. Without the fill they would
    // carry whatever the caller's buffer held, and store_base_header compares the encoded bytes
    // with its baseline.
    std::fill(out.begin(), out.end(), 0);
    put_u16(p + at::header_length, header.header_length);
    put_u32(p + at::message_count, header.message_count);
    put_u32(p + at::highest_number, header.highest_number);
    put_u32(p + at::purge_skip, header.purge_skip);
    put_u32(p + at::high_water_uid, header.high_water_uid);
    put_u32(p + at::next_uid, header.next_uid);
    put_text(p + at::base_name, base_name_width, header.base_name);
    put_u32(p + at::message_head, header.message_head);
    put_u32(p + at::message_tail, header.message_tail);
    put_u32(p + at::free_head, header.free_head);
    put_u32(p + at::free_tail, header.free_tail);
    put_u32(p + at::end_offset, header.end_offset);
    put_u32(p + at::message_limit, header.message_limit);
    put_u16(p + at::extra_limit, header.extra_limit);
    put_u16(p + at::frame_header_length, header.frame_header_length);
}

// Bytes outside the named fields are dropped here, so encoding the result again gives zeros in
// their place. The limits are taken as stored; taken_in is what corrects them.
SquishBaseHeader decode_base_header(std::span<const std::uint8_t, squish_base_header_size> in) {
    namespace at = base_header_at;
    const std::uint8_t* p = in.data();
    SquishBaseHeader header{};
    header.header_length = get_u16(p + at::header_length);
    header.message_count = get_u32(p + at::message_count);
    header.highest_number = get_u32(p + at::highest_number);
    header.purge_skip = get_u32(p + at::purge_skip);
    header.high_water_uid = get_u32(p + at::high_water_uid);
    header.next_uid = get_u32(p + at::next_uid);
    get_text(header.base_name, base_name_width, p + at::base_name);
    header.message_head = get_u32(p + at::message_head);
    header.message_tail = get_u32(p + at::message_tail);
    header.free_head = get_u32(p + at::free_head);
    header.free_tail = get_u32(p + at::free_tail);
    header.end_offset = get_u32(p + at::end_offset);
    header.message_limit = get_u32(p + at::message_limit);
    header.extra_limit = get_u16(p + at::extra_limit);
    header.frame_header_length = get_u16(p + at::frame_header_length);
    return header;
}

// The eight fields cover all 28 bytes, the last one ending at 26 + 2, so the span needs no
// clearing first.
void encode_frame_header(const SquishFrameHeader& header,
                         std::span<std::uint8_t, squish_frame_header_size> out) {
    namespace at = frame_header_at;
    std::uint8_t* p = out.data();
    put_u32(p + at::frame_id, header.frame_id);
    put_u32(p + at::next_offset, header.next_offset);
    put_u32(p + at::prev_offset, header.prev_offset);
    put_u32(p + at::capacity, header.capacity);
    put_u32(p + at::used_length, header.used_length);
    put_u32(p + at::control_length, header.control_length);
    put_u16(p + at::kind, header.kind);
    put_u16(p + at::reserved, header.reserved);
}

void encode_index_entry(const SquishIndexEntry& entry,
                        std::span<std::uint8_t, squish_index_entry_size> out) {
    namespace at = index_entry_at;
    put_u32(out.data() + at::frame_offset, entry.frame_offset);
    put_u32(out.data() + at::uid, entry.uid);
    put_u32(out.data() + at::name_hash, entry.name_hash);
}

SquishIndexEntry decode_index_entry(std::span<const std::uint8_t, squish_index_entry_size> in) {
    namespace at = index_entry_at;
    return {get_u32(in.data() + at::frame_offset), get_u32(in.data() + at::uid),
            get_u32(in.data() + at::name_hash)};
}

void encode_message_header(const MessageHeader& header,
                           std::span<std::uint8_t, message_header_size> out) {
    namespace at = message_header_at;
    std::uint8_t* p = out.data();
    put_u32(p + at::attributes, header.attributes);
    put_field(p + at::from_name, header.from_name);
    put_field(p + at::to_name, header.to_name);
    put_field(p + at::subject, header.subject);
    put_address(p + at::origin, header.origin);
    put_address(p + at::destination, header.destination);
    put_stamp(p + at::written, header.written);
    put_stamp(p + at::arrived, header.arrived);
    // A negative offset is stored as its two's complement: -300 becomes 0xFED4.
    put_u16(p + at::utc_offset, static_cast<std::uint16_t>(header.utc_offset));
    put_u32(p + at::reply_to, header.reply_to);
    // The slots lie between 178 and fts_date at 218, which is room for ten numbers of four bytes;
    // more slots would run into the date.
    for (int i = 0; i < reply_slots; ++i) {
        put_u32(p + at::replies + 4 * i, header.replies[i]);
    }
    put_field(p + at::fts_date, header.fts_date);
}

MessageHeader decode_message_header(std::span<const std::uint8_t, message_header_size> in) {
    namespace at = message_header_at;
    const std::uint8_t* p = in.data();
    MessageHeader header{};
    header.attributes = get_u32(p + at::attributes);
    get_field(header.from_name, p + at::from_name);
    get_field(header.to_name, p + at::to_name);
    get_field(header.subject, p + at::subject);
    header.origin = get_address(p + at::origin);
    header.destination = get_address(p + at::destination);
    header.written = get_stamp(p + at::written);
    header.arrived = get_stamp(p + at::arrived);
    // The signed cast undoes the encoder's: 0xFED4 comes back as -300, not 65236.
    header.utc_offset = static_cast<std::int16_t>(get_u16(p + at::utc_offset));
    header.reply_to = get_u32(p + at::reply_to);
    for (int i = 0; i < reply_slots; ++i) {
        header.replies[i] = get_u32(p + at::replies + 4 * i);
    }
    get_field(header.fts_date, p + at::fts_date);
    return header;
}

// Each character shifts the hash by four bits and is added to it. For "Ab", 'A' counts as 0x61,
// then 0x610 + 0x62 gives 0x672, the same as for "ab". Stored index entries hold these values, so
// any change to the arithmetic stops lookups from matching existing bases.
std::uint32_t compute_name_hash(std::string_view name) {
    std::uint32_t hash = 0;
    for (const char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte == 0) {
            break;
        }
        std::uint32_t value = byte;
        if (byte == 0xFF) {
            // The addition wraps at 32 bits, so this value takes one away: a hash of 0x61 followed
            // by 0xFF becomes 0x610 - 1 = 0x60F.
            value = 0xFFFFFFFF;
        } else if (byte >= 'A' && byte <= 'Z') {
            value = byte + 0x20u;
        }
        hash = (hash << 4) + value;
        const std::uint32_t top = hash & 0xF0000000u;
        if (top != 0) {
            // The top nibble lands in bits 4 to 7: 0x50000012 becomes 0x50000052. It also stays at
            // the top, where the next character's shift drops it.
            hash |= top >> 24;
        }
    }
    // This frees bit 31 for hash_received_bit, and removes what the last character may have left
    // there.
    return hash & 0x7FFFFFFFu;
}

std::uint32_t index_name_hash(const MessageHeader& header) {
    // The bound keeps the scan inside to_name when the name fills the array without a NUL.
    const std::size_t length = ::strnlen(header.to_name, sizeof header.to_name);
    std::uint32_t hash = compute_name_hash(std::string_view(header.to_name, length));
    // The flag is thus held twice, in the message header and in the index, so changing
    // attr_received means writing the index entry again too.
    if (header.attributes & attr_received) {
        hash |= hash_received_bit;
    }
    return hash;
}

}  // namespace msgbase::squish
