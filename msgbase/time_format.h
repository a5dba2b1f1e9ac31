// Broken-down time as text under a pattern of literal characters and "%" conversions.
#pragma once

#include <cstdint>
#include <ctime>

#include "msgbase/export.h"

namespace msgbase {

// The longest result, whatever the caller's limit.
inline constexpr std::uint16_t longest_formatted_time = 230;

// Printed for a weekday or month outside its name table.
inline constexpr char unknown_name[] = "???";

// Writes `time` under `pattern` into out, NUL-terminated, and returns the result's length:
// at most max characters and never more than longest_formatted_time, cut at that limit.
// out holds that many characters plus the NUL. Conversions: %a %A %b %B %c %d %H %I %j %m
// %M %p %S %U %w %W %x %X %y %Y %Z %%; any other letter gives nothing. %c and %x print the
// date month first with hyphens and the year as years since 1900; %U and %W are tm_yday / 7;
// %Z is the first three characters of TZ in upper case, "??T" when TZ is not set.
// Values outside their usual ranges are printed as they are.
MSGBASE_API std::uint16_t format_time(char* out, std::uint16_t max, const char* pattern,
                                      const std::tm& time);

}  // namespace msgbase
