// Date stamps in mail: the exact fields of a stamp as text, the Date header (RFC 5322) and
// the date of an mbox From_ line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "msgbase/records.h"

namespace msgbase::cli {

// "YYYY-MM-DD HH:MM:SS" of the stored fields, whatever they hold (month 0, hour 31): read
// back by parsed_stamp_fields into the same stamp.
std::string stamp_fields(DosStamp stamp);
void append_stamp_fields(std::string& out, DosStamp stamp);
std::optional<DosStamp> parsed_stamp_fields(std::string_view text);

// "Tue, 22 Dec 2026 03:05:04 -0500" with the zone given ("-0000": unknown); none for a
// stamp that is no date of the calendar.
std::optional<std::string> date_header(DosStamp stamp, std::string_view zone);
// date_header appended to out; false, with out as it was, for a stamp that is no date.
bool append_date_header(std::string& out, DosStamp stamp, std::string_view zone);

// "Tue Dec 22 03:05:04 2026"; 1 January 1980 for a stamp that is no date.
std::string from_line_date(DosStamp stamp);

struct MailDate {
    DosStamp stamp;    // the date and time as written, in the writer's zone
    std::string zone;  // "+HHMM" / "-HHMM"; empty for "-0000" or none
};

// A Date header value of RFC 5322 (the weekday and the seconds may be left out), or none.
std::optional<MailDate> parsed_date_header(std::string_view value);

}  // namespace msgbase::cli
