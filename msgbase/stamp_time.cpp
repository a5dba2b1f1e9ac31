// DosStamp to and from std::chrono local time (the stamp_to_local and local_to_stamp of
// msgbase/area.h).
#include <chrono>

#include "msgbase/area.h"

namespace msgbase {

namespace {

using namespace std::chrono;

constexpr int first_year = 1980;
// The year has seven bits in the stamp, so 2107 is the last one it can hold.
constexpr int last_year = first_year + 127;

Error bad_argument() {
    return Error{error_bad_argument, 0};
}

}  // namespace

Result<local_seconds> stamp_to_local(DosStamp stamp) {
    // The date word holds the day in bits 0-4, the month in bits 5-8 and years since 1980 above
    // them: 0x5A21 gives 45, 1 and 1, which is 1 January 2025.
    const year_month_day date{year{first_year + (stamp.date >> 9)},
                              month{static_cast<unsigned>((stamp.date >> 5) & 0x0F)},
                              day{static_cast<unsigned>(stamp.date & 0x1F)}};
    const int hour = stamp.time >> 11;
    const int minute = (stamp.time >> 5) & 0x3F;
    const int second = (stamp.time & 0x1F) * 2;
    // The bit fields can hold more than a calendar or clock allows, such as month 0 or 15, hour 31
    // or second 62; an all-zero date is refused here too, for its month and day 0.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return bad_argument();
    }
    return local_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

Result<DosStamp> local_to_stamp(local_seconds time) {
    const local_days day_of_time = floor<days>(time);
    const year_month_day date{day_of_time};
    const int year_number = static_cast<int>(date.year());
    // Checked before packing, since a year outside the range would not fit the seven bits.
    if (year_number < first_year || year_number > last_year) {
        return bad_argument();
    }
    const hh_mm_ss clock{time - day_of_time};
    DosStamp stamp{};
    stamp.date = static_cast<std::uint16_t>(((year_number - first_year) << 9) |
                                            (static_cast<unsigned>(date.month()) << 5) |
                                            static_cast<unsigned>(date.day()));
    // Seconds are stored halved, so an odd one is rounded down: 59 is kept as 29 and reads back as
    // 58.
    stamp.time =
        static_cast<std::uint16_t>((clock.hours().count() << 11) | (clock.minutes().count() << 5) |
                                   (clock.seconds().count() / 2));
    return stamp;
}

}  // namespace msgbase
