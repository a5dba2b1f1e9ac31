/*
 * Turns header fields and control information into strings and lists that commands can print. The
 * functions keep no state and show values as stored, without checking that they make sense.
 * stamp_text wraps append_stamp_text, and kludges_of collects what visit_kludges hands it.
 */
#include "cli/header_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "msgbase/control.h"

namespace msgbase::cli {

namespace {

// The FTS-0001 attribute word, bit 0 first.
constexpr const char* attribute_bit_names[16] = {
    "private",         "crash",      "received",      "sent",
    "file-attached",   "in-transit", "orphan",        "kill-sent",
    "local",           "hold",       nullptr,         "file-request",
    "receipt-request", "is-receipt", "audit-request", "file-update-request",
};

}  // namespace

std::string address_text(const NetAddress& address) {
    return std::to_string(address.zone) + ":" + std::to_string(address.net) + "/" +
           std::to_string(address.node) + "." + std::to_string(address.point);
}

std::string stamp_text(DosStamp stamp) {
    std::string text;
    append_stamp_text(text, stamp);
    return text;
}

void append_stamp_text(std::string& out, DosStamp stamp) {
    // The DOS fields: day 5 bits, month 4, years since 1980 7; seconds / 2 5 bits, minutes
    // 6, hours 5. Each fits two digits, the year four.
    const auto digits = [&out](unsigned value, int count) {
        char text[4];
        // Fills from the right, which gives leading zeros: 7 with a count of 2 becomes 07. The
        // count must not exceed the four places of `text`.
        for (int i = count - 1; i >= 0; --i, value /= 10) {
            text[i] = static_cast<char>('0' + value % 10);
        }
        out.append(text, static_cast<std::size_t>(count));
    };
    // A date of 0x58A3 splits into 44, 5 and 3 and so reads 2024-05-03.
    digits((stamp.date >> 9) + 1980, 4);
    out += '-';
    digits(stamp.date >> 5 & 0x0Fu, 2);
    out += '-';
    digits(stamp.date & 0x1Fu, 2);
    out += ' ';
    digits(stamp.time >> 11, 2);
    out += ':';
    digits(stamp.time >> 5 & 0x3Fu, 2);
    out += ':';
    // Stored halved, so 29 shows as 58 and an odd second cannot appear.
    digits((stamp.time & 0x1Fu) * 2, 2);
}

std::vector<std::string> attribute_names(std::uint32_t attributes) {
    std::vector<std::string> names;
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t value = std::uint32_t{1} << bit;
        if ((attributes & value) == 0) {
            continue;
        }
        // The range test comes first and keeps the index inside the table. Bit 10 has no name
        // there and comes out as 0x00000400.
        if (bit < 16 && attribute_bit_names[bit] != nullptr) {
            names.emplace_back(attribute_bit_names[bit]);
        } else {
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08X", value);
            names.emplace_back(hex);
        }
    }
    return names;
}

std::vector<std::string> kludges_of(std::string_view control) {
    std::vector<std::string> kludges;
    visit_kludges(control, [&](std::string_view kludge) {
        kludges.emplace_back(kludge);
        // False keeps the visit going; true would end it after the first kludge.
        return false;
    });
    return kludges;
}

std::vector<std::uint32_t> replies_of(const MessageHeader& header) {
    std::vector<std::uint32_t> replies;
    for (const std::uint32_t reply : header.replies) {
        // A zero is skipped and does not end the loop, so slots of 5, 0, 7 give 5 and 7.
        if (reply != 0) {
            replies.push_back(reply);
        }
    }
    return replies;
}

std::string_view field_text(const char* field, std::size_t width) {
    // strnlen stops at `width`, so a full field without a NUL is not read past its end. The view
    // points into `field` and must not outlive it.
    return {field, ::strnlen(field, width)};
}

}  // namespace msgbase::cli
