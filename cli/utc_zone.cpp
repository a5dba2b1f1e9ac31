/*
 * Walks the kludges up to the first TZUTC one and reduces its value to a sign and four digits. The
 * visitor's result steers the walk: false moves on, true ends it, even when no zone was accepted.
 */
#include "cli/utc_zone.h"

#include "cli/header_text.h"

namespace msgbase::cli {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string> utc_zone(std::string_view control) {
    constexpr std::string_view name = "\x01TZUTC:";
    std::optional<std::string> zone;
    // The first TZUTC kludge decides, well formed or not.
    visit_kludges(control, [&](std::string_view value) {
        if (!value.starts_with(name)) {
            return false;
        }
        value.remove_prefix(name.size());
        while (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
        while (value.ends_with(' ') || value.ends_with('\r')) {
            value.remove_suffix(1);
        }
        char sign = '+';
        if (value.starts_with('-') || value.starts_with('+')) {
            sign = value.front();
            value.remove_prefix(1);
        }
        // Comparing text works because both sides have two digits. "0530" gives "+0530", while
        // "2400" and "0160" give none.
        if (value.size() == 4 && digit(value[0]) && digit(value[1]) && digit(value[2]) &&
            digit(value[3]) && value.substr(0, 2) <= "23" && value[2] <= '5') {
            zone = sign + std::string(value);
        }
        return true;
    });
    return zone;
}

}  // namespace msgbase::cli
