// Date stamps: conversions between DosStamp, the platform's broken-down time and date text.
#pragma once

#include <ctime>

#include "msgbase/export.h"
#include "msgbase/records.h"

namespace msgbase {

// "Jan" to "Dec", index 0 = January; the one month table of the library.
MSGBASE_API extern const char month_abbreviations[12][4];

// 1 January 1980, 00:00:00.
inline constexpr DosStamp fallback_stamp = {0x0021, 0};

// Room that stamp_to_text and an empty text_to_stamp text need, NUL included.
inline constexpr int date_text_size = 20;

// Fills the date, the time of day and tm_isdst of `time` from the stamp; tm_wday and tm_yday
// keep what they held. tm_isdst is whether daylight-saving time was in effect at the first
// call in this process (it is not looked at again).
MSGBASE_API std::tm& stamp_to_tm(DosStamp stamp, std::tm& time);

// Each field taken modulo its width; years before 1980 wrap, odd seconds round down.
MSGBASE_API DosStamp tm_to_stamp(const std::tm& time);

// "%2d Mon yy hh:mm:ss" (the year as years since 1900) into text, which holds at least
// date_text_size bytes; any stamp in 1980 gives the empty text. Returns text.
MSGBASE_API char* stamp_to_text(DosStamp stamp, char* text);

// Reads a date text in one of the forms "5 Jan 92 13:04:06", "5 Jan 92 13:04",
// "Sun 5 Jan 92 13:04" and "01/05/92 13:04:06" (month first). The year counts from 1900
// without a window (0 to 79 give 2028 to 2107); an unknown month word gives January; values
// are cut to their fields. A text in none of the forms gives fallback_stamp and is left
// alone. An empty text gives fallback_stamp and is filled with the current local time as
// "05 Jan 92 13:04:05"; it then holds at least date_text_size bytes.
MSGBASE_API void text_to_stamp(char* text, DosStamp& stamp);

// The current local date and time.
MSGBASE_API DosStamp current_stamp();

}  // namespace msgbase
