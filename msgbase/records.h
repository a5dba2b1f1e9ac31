// The plain records that every layer shares: date stamps, network addresses and the
// message header. Depends on nothing, so support/ can use it without reaching up.
#pragma once

#include <cstdint>

namespace msgbase {

// A date and a time of day in the MS-DOS file date/time layout.
// date: day 0-4, month 5-8, years since 1980 9-15.
// time: seconds/2 0-4, minutes 5-10, hours 11-15.
struct DosStamp {
    std::uint16_t date;
    std::uint16_t time;
};

// zone:net/node.point; a point of 0 is the node itself.
struct NetAddress {
    std::uint16_t zone;
    std::uint16_t net;
    std::uint16_t node;
    std::uint16_t point;
};

inline constexpr int reply_slots = 10;

// The message header as callers see it. Its stored form (238 bytes) has a codec of its own;
// text fields are NUL-terminated within their widths.
struct MessageHeader {
    std::uint32_t attributes;
    char from_name[36];
    char to_name[36];
    char subject[72];
    NetAddress origin;
    NetAddress destination;
    DosStamp written;
    DosStamp arrived;
    std::int16_t utc_offset;
    std::uint32_t reply_to;
    std::uint32_t replies[reply_slots];
    char fts_date[20];
};

inline constexpr std::uint32_t message_header_size = 238;

// Attribute bits; the low 16 are the FTS-0001 attribute word.
inline constexpr std::uint32_t attr_private = 0x0001;
inline constexpr std::uint32_t attr_received = 0x0004;
inline constexpr std::uint32_t attr_sent = 0x0008;
inline constexpr std::uint32_t attr_local = 0x0100;

}  // namespace msgbase
