#include <cstdio>

#include "msgbase/dates.h"
#include "msgbase/msgfiles/stored_header.h"

namespace msgbase::msgfiles {

void format_date_text(DosStamp written, char (&text)[20]) {
    const unsigned day = written.date & 0x1Fu;
    const unsigned month = (written.date >> 5) & 0x0Fu;
    const unsigned year = (written.date >> 9) & 0x7Fu;
    const unsigned hours = (written.time >> 11) & 0x1Fu;
    const unsigned minutes = (written.time >> 5) & 0x3Fu;
    const unsigned seconds = (written.time & 0x1Fu) * 2u;
    // The table has twelve entries; month 0 and the unused values 13 to 15 read as January.
    const unsigned month_index = month >= 1 && month <= 12 ? month - 1 : 0;
    std::snprintf(text, sizeof text, "%02u %.3s %02u  %02u:%02u:%02u", day == 0 ? 1 : day,
                  month_abbreviations[month_index], (year + 80) % 100, hours, minutes, seconds);
}

}  // namespace msgbase::msgfiles
