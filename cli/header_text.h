// The fields of a message header and its control information as text for people and scripts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/records.h"

namespace msgbase::cli {

// zone:net/node.point
std::string address_text(const NetAddress& address);

// "YYYY-MM-DD HH:MM:SS", the fields as stored (a month of 0 shows as 00).
std::string stamp_text(DosStamp stamp);
// stamp_text(stamp) appended to out.
void append_stamp_text(std::string& out, DosStamp stamp);

// The names of the attribute bits that are set, lowest first; a bit without a name is given
// as its value in hexadecimal (0x00010000).
std::vector<std::string> attribute_names(std::uint32_t attributes);

// The kludges of control information, each with the 0x01 that begins it; bytes before the
// first 0x01 come first as they are. A 0x01 with nothing after it is left out.
std::vector<std::string> kludges_of(std::string_view control);

// Each kludge as kludges_of gives it, a view into `control`, handed to `visit` until it
// returns true (found); true when it did. Nothing is copied.
template <typename Visit>
bool visit_kludges(std::string_view control, Visit&& visit) {
    std::size_t start = 0;
    while (start < control.size()) {
        const std::size_t end = std::min(control.find('\x01', start + 1), control.size());
        const std::string_view kludge = control.substr(start, end - start);
        if (kludge != "\x01" && visit(kludge)) {
            return true;
        }
        start = end;
    }
    return false;
}

// The uids of the replies, empty slots left out.
std::vector<std::uint32_t> replies_of(const MessageHeader& header);

// A text field up to its NUL, within its width.
std::string_view field_text(const char* field, std::size_t width);

template <std::size_t width>
std::string_view field_text(const char (&field)[width]) {
    return field_text(field, width);
}

}  // namespace msgbase::cli
