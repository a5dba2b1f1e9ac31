// Date stamps: conversions between DosStamp, the platform's broken-down time and date text.
#pragma once

#include <ctime>

#include "msgbase/records.h"

namespace msgbase {

// "Jan" to "Dec", index 0 = January; the one month table of the library.
extern const char month_abbreviations[12][4];

// 1 January 1980, 00:00:00.
inline constexpr DosStamp fallback_stamp = {0x0021, 0};

// Each field taken modulo its width; years before 1980 wrap, odd seconds round down.
DosStamp tm_to_stamp(const std::tm& time);

// The current local date and time.
DosStamp current_stamp();

}  // namespace msgbase
