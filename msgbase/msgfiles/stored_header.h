// The 190-byte stored header at the start of every message file (FTS-0001 layout), its codec,
// and the conversions from and to the MessageHeader callers see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "msgbase/records.h"

namespace msgbase::msgfiles {

struct StoredHeader {
    char from_user[36];
    char to_user[36];
    char subject[72];
    char date_text[20];
    std::uint16_t times_read;  // with cost: the origin's point
    std::uint16_t dest_node;
    std::uint16_t orig_node;
    std::uint16_t cost;  // the complement of times_read when that holds a point
    std::uint16_t orig_net;
    std::uint16_t dest_net;
    DosStamp date_written;
    DosStamp date_arrived;
    std::uint16_t reply_to;
    std::uint16_t attribute;
    std::uint16_t next_reply;
};

namespace stored_offset {
inline constexpr std::size_t from_user = 0;
inline constexpr std::size_t to_user = 36;
inline constexpr std::size_t subject = 72;
inline constexpr std::size_t date_text = 144;
inline constexpr std::size_t times_read = 164;
inline constexpr std::size_t dest_node = 166;
inline constexpr std::size_t orig_node = 168;
inline constexpr std::size_t cost = 170;
inline constexpr std::size_t orig_net = 172;
inline constexpr std::size_t dest_net = 174;
inline constexpr std::size_t date_written = 176;
inline constexpr std::size_t date_arrived = 180;
inline constexpr std::size_t reply_to = 184;
inline constexpr std::size_t attribute = 186;
inline constexpr std::size_t next_reply = 188;
inline constexpr std::size_t end = 190;
}  // namespace stored_offset

using StoredBytes = std::span<std::uint8_t, stored_offset::end>;
using ConstStoredBytes = std::span<const std::uint8_t, stored_offset::end>;

// Field for field, text fields byte for byte over their whole width.
void encode_stored_header(const StoredHeader& stored, StoredBytes out);
StoredHeader decode_stored_header(ConstStoredBytes in);

// The "%02d %s %02d  %02d:%02d:%02d" text of a stamp: a day of 0 reads 1, a month outside
// 1 to 12 reads "Jan". Nineteen characters and a NUL.
void format_date_text(DosStamp written, char (&text)[20]);

// What write_message stores: texts cut to their fields, the date text from fts_date or from
// `written`, the origin's point in times_read and cost, low halves of the 32-bit fields.
StoredHeader to_stored_header(const MessageHeader& header);

// What read_message delivers before the address kludges are applied: texts ended within
// their fields and blanked, both zones `default_zone`, the origin's point from times_read
// when cost confirms it, and a stamp that is not plausible replaced by the parse of the
// date text.
MessageHeader from_stored_header(const StoredHeader& stored, std::uint16_t default_zone);

}  // namespace msgbase::msgfiles
