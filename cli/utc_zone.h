// The zone a message names for its dates: its TZUTC kludge ("TZUTC: -0500", "TZUTC: 0100").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace msgbase::cli {

// "+HHMM" or "-HHMM" from the first TZUTC kludge of control information; none without one
// or when its value is no offset of hours below 24 and minutes below 60.
std::optional<std::string> utc_zone(std::string_view control);

}  // namespace msgbase::cli
