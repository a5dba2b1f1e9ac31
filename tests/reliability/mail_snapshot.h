// What an area holds, read back message by message through its own operations, so that the
// mail of an area can be compared before and after something went wrong under it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/records.h"

namespace msgbase::testing {

struct StoredMail {
    std::array<std::uint8_t, message_header_size> header;  // in its stored form
    std::string control;
    std::string text;

    bool operator==(const StoredMail&) const = default;
};

// Keyed by what names a message for life: the uid in Squish storage (numbers move down when
// a message is killed), the number in *.MSG storage.
using MailSnapshot = std::map<std::uint32_t, StoredMail>;

// Every message of the area, or none with the reason when the area does not open or a
// message it lists cannot be read whole.
std::optional<MailSnapshot> read_mail(const std::string& path, std::uint16_t type,
                                      std::string& problem);

// The same message but for the moment it was written: a run whose clock failed stamps its
// message with the fallback date.
bool same_but_dates(const StoredMail& a, const StoredMail& b);

std::string describe(const StoredMail& mail);

// A text as reading gives it back from the storage: *.MSG reading takes the line ends before
// the first line as part of the kludge prefix.
std::string readable_text(std::uint16_t type, const std::string& text);

}  // namespace msgbase::testing
