#include "support/dates.h"

#include "support/platform.h"

namespace msgbase {

const char month_abbreviations[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

DosStamp tm_to_stamp(const std::tm& time) {
    const auto day = static_cast<unsigned>(time.tm_mday) & 0x1F;
    const auto month = (static_cast<unsigned>(time.tm_mon) + 1u) & 0x0F;
    const auto year = (static_cast<unsigned>(time.tm_year) - 80u) & 0x7F;
    const auto hours = static_cast<unsigned>(time.tm_hour) & 0x1F;
    const auto minutes = static_cast<unsigned>(time.tm_min) & 0x3F;
    const auto seconds = (static_cast<unsigned>(time.tm_sec) >> 1) & 0x1F;
    return {static_cast<std::uint16_t>(day | month << 5 | year << 9),
            static_cast<std::uint16_t>(seconds | minutes << 5 | hours << 11)};
}

DosStamp current_stamp() {
    std::tm local{};
    if (!platform().local_time(platform().current_time(), &local)) {
        return fallback_stamp;
    }
    return tm_to_stamp(local);
}

}  // namespace msgbase
