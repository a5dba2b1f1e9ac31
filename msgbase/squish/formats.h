// The stored records of a Squish base and their codecs: the base header at the start of the
// data file, the frame header at the start of every frame, the message header inside a
// message frame, and the index entry. Every codec works on a byte span of the record's exact
// size; the offsets of the fields are named below. All numbers are little-endian.
//
// The format as a whole (the records' tables, the invariants a base keeps, the order in which
// each operation writes and what a cut writer leaves) is described in doc/squish-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "msgbase/records.h"
#include "support/bytes.h"

namespace msgbase::squish {

inline constexpr std::size_t squish_base_header_size = 256;
inline constexpr std::size_t squish_frame_header_size = 28;
inline constexpr std::size_t squish_index_entry_size = 12;
inline constexpr std::size_t base_name_width = 80;

inline constexpr std::uint32_t squish_frame_id = 0xAFAE4453;
inline constexpr std::uint16_t kind_message = 0;
inline constexpr std::uint16_t kind_free = 1;

// Set in an index entry's name_hash when the message has attr_received.
inline constexpr std::uint32_t hash_received_bit = 0x80000000;

// At offset 0 of the data file. The reserved bytes are always written as zeros.
struct SquishBaseHeader {
    std::uint16_t header_length;
    std::uint32_t message_count;
    std::uint32_t highest_number;
    std::uint32_t purge_skip;
    std::uint32_t high_water_uid;
    std::uint32_t next_uid;
    char base_name[base_name_width];  // NUL-terminated
    std::uint32_t message_head;
    std::uint32_t message_tail;
    std::uint32_t free_head;
    std::uint32_t free_tail;
    std::uint32_t end_offset;
    std::uint32_t message_limit;
    std::uint16_t extra_limit;
    std::uint16_t frame_header_length;

    bool operator==(const SquishBaseHeader&) const = default;
};

namespace base_header_at {
inline constexpr std::size_t header_length = 0;
inline constexpr std::size_t message_count = 4;
inline constexpr std::size_t highest_number = 8;
inline constexpr std::size_t purge_skip = 12;
inline constexpr std::size_t high_water_uid = 16;
inline constexpr std::size_t next_uid = 20;
inline constexpr std::size_t base_name = 24;
inline constexpr std::size_t message_head = 104;
inline constexpr std::size_t message_tail = 108;
inline constexpr std::size_t free_head = 112;
inline constexpr std::size_t free_tail = 116;
inline constexpr std::size_t end_offset = 120;
inline constexpr std::size_t message_limit = 124;
inline constexpr std::size_t extra_limit = 128;
inline constexpr std::size_t frame_header_length = 130;
}  // namespace base_header_at

// At the start of every frame; capacity bytes of the frame follow it.
struct SquishFrameHeader {
    std::uint32_t frame_id;
    std::uint32_t next_offset;
    std::uint32_t prev_offset;
    std::uint32_t capacity;
    std::uint32_t used_length;  // 238 + control length + reserved text length
    std::uint32_t control_length;
    std::uint16_t kind;
    std::uint16_t reserved;  // carried unchanged when the header is rewritten
};

namespace frame_header_at {
inline constexpr std::size_t frame_id = 0;
inline constexpr std::size_t next_offset = 4;
inline constexpr std::size_t prev_offset = 8;
inline constexpr std::size_t capacity = 12;
inline constexpr std::size_t used_length = 16;
inline constexpr std::size_t control_length = 20;
inline constexpr std::size_t kind = 24;
inline constexpr std::size_t reserved = 26;
}  // namespace frame_header_at

// One per message in the index file, in message-number order.
struct SquishIndexEntry {
    std::uint32_t frame_offset;  // 0: no message
    std::uint32_t uid;
    std::uint32_t name_hash;
};

namespace index_entry_at {
inline constexpr std::size_t frame_offset = 0;
inline constexpr std::size_t uid = 4;
inline constexpr std::size_t name_hash = 8;
}  // namespace index_entry_at

// The message header as a message frame stores it.
namespace message_header_at {
inline constexpr std::size_t attributes = 0;
inline constexpr std::size_t from_name = 4;
inline constexpr std::size_t to_name = 40;
inline constexpr std::size_t subject = 76;
inline constexpr std::size_t origin = 148;
inline constexpr std::size_t destination = 156;
inline constexpr std::size_t written = 164;
inline constexpr std::size_t arrived = 168;
inline constexpr std::size_t utc_offset = 172;
inline constexpr std::size_t reply_to = 174;
inline constexpr std::size_t replies = 178;
inline constexpr std::size_t fts_date = 218;
}  // namespace message_header_at

// The most frames that fit between the base header and the offset `end` (each at least a
// frame header long): the bound of every walk along a chain and of the entries an index can
// name.
constexpr std::uint64_t frames_before(std::uint64_t end) {
    return end > squish_base_header_size
               ? (end - squish_base_header_size) / squish_frame_header_size
               : 0;
}

void encode_base_header(const SquishBaseHeader& header,
                        std::span<std::uint8_t, squish_base_header_size> out);
SquishBaseHeader decode_base_header(std::span<const std::uint8_t, squish_base_header_size> in);

void encode_frame_header(const SquishFrameHeader& header,
                         std::span<std::uint8_t, squish_frame_header_size> out);
// Inline: a walk decodes one per message, and a decoded header copied out of a temporary
// stalls the processor.
inline SquishFrameHeader decode_frame_header(
    std::span<const std::uint8_t, squish_frame_header_size> in) {
    namespace at = frame_header_at;
    const std::uint8_t* p = in.data();
    return {get_u32(p + at::frame_id),    get_u32(p + at::next_offset),
            get_u32(p + at::prev_offset), get_u32(p + at::capacity),
            get_u32(p + at::used_length), get_u32(p + at::control_length),
            get_u16(p + at::kind),        get_u16(p + at::reserved)};
}

void encode_index_entry(const SquishIndexEntry& entry,
                        std::span<std::uint8_t, squish_index_entry_size> out);
SquishIndexEntry decode_index_entry(std::span<const std::uint8_t, squish_index_entry_size> in);

// The text fields are copied whole, as the record holds them.
void encode_message_header(const MessageHeader& header,
                           std::span<std::uint8_t, message_header_size> out);
MessageHeader decode_message_header(std::span<const std::uint8_t, message_header_size> in);

// The hash of a name up to its NUL (or the end of the view): capital letters count as small
// ones, 0xFF counts as 0xFFFFFFFF, the top nibble is folded back by OR, bit 31 is cleared.
std::uint32_t compute_name_hash(std::string_view name);

// The name_hash of an index entry: the hash of to_name, with hash_received_bit when the
// message has attr_received.
std::uint32_t index_name_hash(const MessageHeader& header);

}  // namespace msgbase::squish
