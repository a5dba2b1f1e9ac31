#include "msgbase/dates.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "msgbase/time_format.h"
#include "support/numbers.h"
#include "support/platform.h"

namespace msgbase {

const char month_abbreviations[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Whether daylight-saving time is in effect, found once per process (by whichever thread
// asks first).
int daylight() {
    static const int flag = [] {
        std::tm local{};
        const bool known = platform().local_time(platform().current_time(), &local);
        return known && local.tm_isdst > 0 ? 1 : 0;
    }();
    return flag;
}

unsigned stamp_day(DosStamp stamp) {
    return stamp.date & 0x1Fu;
}
unsigned stamp_month(DosStamp stamp) {
    return stamp.date >> 5 & 0x0Fu;
}
unsigned stamp_year(DosStamp stamp) {
    return stamp.date >> 9;
}
unsigned stamp_seconds(DosStamp stamp) {
    return (stamp.time & 0x1Fu) * 2;
}
unsigned stamp_minutes(DosStamp stamp) {
    return stamp.time >> 5 & 0x3Fu;
}
unsigned stamp_hours(DosStamp stamp) {
    return stamp.time >> 11;
}

// The fields a date text gives, as read (low 16 bits); cut to their widths later.
struct DateFields {
    std::uint16_t day = 0;
    std::uint16_t month = 1;
    std::uint16_t year = 0;
    std::uint16_t hours = 0;
    std::uint16_t minutes = 0;
    std::uint16_t seconds = 0;
};

// The month of a word compared whole with the abbreviations, a to z folded to upper case:
// 1 to 12, or 1 when it is none of them.
std::uint16_t month_of_word(const char* word, std::size_t length) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    for (std::uint16_t index = 0; index < 12; ++index) {
        const char* name = month_abbreviations[index];
        std::size_t i = 0;
        while (i < length && name[i] != '\0' && upper(word[i]) == upper(name[i])) {
            ++i;
        }
        if (i == length && name[i] == '\0') {
            return static_cast<std::uint16_t>(index + 1);
        }
    }
    return 1;
}

// Reads the fields of a scan pattern one by one. A number skips white space and takes a
// sign and at least one digit; a word skips white space and takes at least one character up
// to the next white space; a literal must be the very next character.
class DateScanner {
  public:
    explicit DateScanner(const char* text) : p_(text) {}

    bool number(std::uint16_t& value) {
        const char* end = nullptr;
        value = read_decimal(p_, &end);
        if (end == p_) {
            return false;
        }
        p_ = end;
        return true;
    }

    bool word() {
        const char* begin = nullptr;
        return take_word(begin) > 0;
    }

    bool month_word(std::uint16_t& month) {
        const char* begin = nullptr;
        const std::size_t length = take_word(begin);
        month = month_of_word(begin, length);
        return length > 0;
    }

    bool literal(char c) {
        if (*p_ != c) {
            return false;
        }
        ++p_;
        return true;
    }

  private:
    std::size_t take_word(const char*& begin) {
        while (is_white_space(*p_)) {
            ++p_;
        }
        begin = p_;
        while (*p_ != '\0' && !is_white_space(*p_)) {
            ++p_;
        }
        return static_cast<std::size_t>(p_ - begin);
    }

    const char* p_;
};

// day month-word year hours:minutes
bool read_day_month_year_time(DateScanner& scan, DateFields& fields) {
    return scan.number(fields.day) && scan.month_word(fields.month) && scan.number(fields.year) &&
           scan.number(fields.hours) && scan.literal(':') && scan.number(fields.minutes);
}

bool read_with_seconds(const char* text, DateFields& fields) {
    DateScanner scan(text);
    return read_day_month_year_time(scan, fields) && scan.literal(':') &&
           scan.number(fields.seconds);
}

bool read_without_seconds(const char* text, DateFields& fields) {
    DateScanner scan(text);
    return read_day_month_year_time(scan, fields);
}

bool read_after_weekday(const char* text, DateFields& fields) {
    DateScanner scan(text);
    return scan.word() && read_day_month_year_time(scan, fields);
}

// month/day/year hours:minutes:seconds
bool read_numeric(const char* text, DateFields& fields) {
    DateScanner scan(text);
    return scan.number(fields.month) && scan.literal('/') && scan.number(fields.day) &&
           scan.literal('/') && scan.number(fields.year) && scan.number(fields.hours) &&
           scan.literal(':') && scan.number(fields.minutes) && scan.literal(':') &&
           scan.number(fields.seconds);
}

// The forms in the order they are tried.
bool (*const date_forms[])(const char*, DateFields&) = {read_with_seconds, read_without_seconds,
                                                        read_after_weekday, read_numeric};

// The fields of the first form that reads the whole of them.
bool read_date_text(const char* text, DateFields& fields) {
    for (const auto form : date_forms) {
        fields = DateFields{};
        if (form(text, fields)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::tm& stamp_to_tm(DosStamp stamp, std::tm& time) {
    time.tm_isdst = daylight();
    time.tm_mday = static_cast<int>(stamp_day(stamp));
    time.tm_mon = static_cast<int>(stamp_month(stamp)) - 1;
    time.tm_year = static_cast<int>(stamp_year(stamp)) + 80;
    time.tm_hour = static_cast<int>(stamp_hours(stamp));
    time.tm_min = static_cast<int>(stamp_minutes(stamp));
    time.tm_sec = static_cast<int>(stamp_seconds(stamp));
    return time;
}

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

char* stamp_to_text(DosStamp stamp, char* text) {
    if (stamp_year(stamp) == 0) {
        text[0] = '\0';
        return text;
    }
    const unsigned month = stamp_month(stamp);
    const char* name = month >= 1 && month <= 12 ? month_abbreviations[month - 1] : unknown_name;
    // The widest fields (31, 207, 31:63:62) just fill the 20 bytes.
    std::snprintf(text, date_text_size, "%2u %s %u %02u:%02u:%02u", stamp_day(stamp), name,
                  stamp_year(stamp) + 80, stamp_hours(stamp), stamp_minutes(stamp),
                  stamp_seconds(stamp));
    return text;
}

void text_to_stamp(char* text, DosStamp& stamp) {
    if (text[0] == '\0') {
        std::tm local{};
        if (platform().local_time(platform().current_time(), &local)) {
            format_time(text, date_text_size - 1, "%d %b %y %H:%M:%S", local);
        }
        stamp = fallback_stamp;
        return;
    }
    DateFields fields;
    if (!read_date_text(text, fields)) {
        stamp = fallback_stamp;
        return;
    }
    std::tm time{};
    time.tm_mday = fields.day;
    time.tm_mon = fields.month - 1;
    time.tm_year = fields.year;
    time.tm_hour = fields.hours;
    time.tm_min = fields.minutes;
    time.tm_sec = fields.seconds;
    stamp = tm_to_stamp(time);
}

DosStamp current_stamp() {
    std::tm local{};
    if (!platform().local_time(platform().current_time(), &local)) {
        return fallback_stamp;
    }
    return tm_to_stamp(local);
}

}  // namespace msgbase
