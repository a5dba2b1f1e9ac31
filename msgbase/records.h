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

// The reply links a MessageHeader holds.
inline constexpr int reply_slots = 10;

// The message header as callers see it. Its stored form (238 bytes) has a codec of its own;
// text fields are NUL-terminated within their widths; read back, from_name, to_name and
// subject have every byte below 0x20 made a space. A Squish base stores every field. The *.MSG
// storage stores the net and node of each address (zones and points travel in INTL, FMPT and TOPT
// kludge lines), the low 16 bits of attributes, reply_to and replies[0], and neither utc_offset nor
// the other replies (read back as 0).
struct MessageHeader {
    std::uint32_t attributes;  // attr_* bits
    char from_name[36];
    char to_name[36];
    char subject[72];
    NetAddress origin;
    NetAddress destination;
    DosStamp written;
    DosStamp arrived;
    std::int16_t utc_offset;
    std::uint32_t reply_to;              // the message this one replies to
    std::uint32_t replies[reply_slots];  // messages that reply to this one
    char fts_date[20];  // the date as text; *.MSG: when empty, written is stored as text
};

// The bytes of a stored MessageHeader; AreaHandle::header_size.
inline constexpr std::uint32_t message_header_size = 238;

// Attribute bits; the low 16 are the FTS-0001 attribute word.
inline constexpr std::uint32_t attr_private = 0x0001;
inline constexpr std::uint32_t attr_received = 0x0004;
inline constexpr std::uint32_t attr_sent = 0x0008;
inline constexpr std::uint32_t attr_local = 0x0100;

}  // namespace msgbase
