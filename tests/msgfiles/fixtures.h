// Fixtures for *.MSG areas: raw stored headers built from the layout table, message files of
// chosen sizes, and a walk over the listed numbers through the operations table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"

namespace msgbase::testing {

// The fields of a stored header, laid out by the test at the table's offsets.
struct RawHeader {
    std::string from_user, to_user, subject, date_text;
    std::uint16_t times_read = 0, dest_node = 0, orig_node = 0, cost = 0, orig_net = 0,
                  dest_net = 0;
    std::uint16_t written_date = 0, written_time = 0, arrived_date = 0, arrived_time = 0;
    std::uint16_t reply_to = 0, attribute = 0, next_reply = 0;
};

// 190 bytes; each text copied whole (a test may fill a field without its NUL).
std::string raw_header(const RawHeader& fields);
std::uint16_t u16_at(const std::string& bytes, std::size_t offset);

// A file of `size` bytes whose first bytes are `start`.
void write_sized(const std::string& path, std::size_t size, const std::string& start = {});

// open_interface with this default zone.
void use_default_zone(std::uint16_t zone);

// The numbers the area lists, walked with msg_next; current_number is restored.
std::vector<std::uint32_t> listed_numbers(AreaHandle* area);

// Posts one message the way the posting tool does; 0 when every step succeeded.
int post(AreaHandle* area, const std::string& text);

// A header with every field set: names, subject, both addresses, stamps, replies.
MessageHeader sample_header();

}  // namespace msgbase::testing
