/*
 * Converts packed DOS stamps to and from text: a plain numeric form, the Date header of a mail and
 * the date of an mbox From line. Both directions go through Fields: fields_of unpacks a stamp
 * without judging it, and stamp_of packs fields that the caller has already checked. The plain
 * form carries whatever the bits hold, real day or not, while the mail forms need a calendar date.
 * The writers fill a fixed buffer through the put_ helpers, each returning the place after what it
 * wrote.
 */
#include "cli/mail_date.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "msgbase/dates.h"

namespace msgbase::cli {

namespace {

constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct Fields {
    unsigned year, month, day, hour, minute, second;
};

// Each field of a stamp is below 100, the year below 10000: they are written as fixed-width
// digits into a small buffer, appended at once.

// Two decimal digits of a value below 100.
char* put_two(char* at, unsigned value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

char* put_year(char* at, unsigned year) {
    return put_two(put_two(at, year / 100), year % 100);
}

char* put_text(char* at, std::string_view text) {
    return std::copy(text.begin(), text.end(), at);
}

// "HH:MM:SS".
char* put_time(char* at, const Fields& f) {
    at = put_two(at, f.hour);
    *at++ = ':';
    at = put_two(at, f.minute);
    *at++ = ':';
    return put_two(at, f.second);
}

// Date 23958 unpacks to 2026-12-22 and time 6306 to 03:05:04, the seconds being stored halved. The
// bits also allow month 0 or 15, hour 31 and minute 63, so the result may be no real date or time.
Fields fields_of(DosStamp stamp) {
    return {1980u + (stamp.date >> 9),  (stamp.date >> 5) & 0x0Fu, stamp.date & 0x1Fu,
            unsigned(stamp.time >> 11), (stamp.time >> 5) & 0x3Fu, (stamp.time & 0x1Fu) * 2};
}

// The year must lie in 1980 to 2107, or it does not fit its seven bits. An odd second is rounded
// down: 5 comes back as 4.
DosStamp stamp_of(const Fields& f) {
    return {static_cast<std::uint16_t>(f.day | f.month << 5 | (f.year - 1980) << 9),
            static_cast<std::uint16_t>(f.second / 2 | f.minute << 5 | f.hour << 11)};
}

bool leap(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool calendar_date(const Fields& f) {
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be in range before it indexes lengths below.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.hour > 23 || f.minute > 59) {
        return false;
    }
    return f.day <= lengths[f.month - 1] + (f.month == 2 && leap(f.year) ? 1 : 0);
}

// 0 = Sunday (Sakamoto's method).
unsigned weekday(const Fields& f) {
    constexpr unsigned offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, which puts the leap day at the end of the
    // counted year. For 22 Dec 2026: 2026 + 506 - 20 + 5 + 4 + 22 = 2543, and 2543 % 7 = 2,
    // Tuesday.
    const unsigned year = f.month < 3 ? f.year - 1 : f.year;
    return (year + year / 4 - year / 100 + year / 400 + offsets[f.month - 1] + f.day) % 7;
}

// A decimal number at the front of text, which moves past it.
std::optional<unsigned> take_number(std::string_view& text) {
    unsigned value = 0;
    // from_chars skips no spaces and takes no sign, and a number too large for unsigned fails as
    // well; text is then left as it was.
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{}) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
    return value;
}

bool take(std::string_view& text, char c) {
    if (!text.starts_with(c)) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

void skip_spaces(std::string_view& text) {
    while (text.starts_with(' ') || text.starts_with('\t')) {
        text.remove_prefix(1);
    }
}

}  // namespace

std::string stamp_fields(DosStamp stamp) {
    std::string text;
    append_stamp_fields(text, stamp);
    return text;
}

void append_stamp_fields(std::string& text, DosStamp stamp) {
    const Fields f = fields_of(stamp);
    char field[19];  // "YYYY-MM-DD HH:MM:SS"
    char* at = put_year(field, f.year);
    *at++ = '-';
    at = put_two(at, f.month);
    *at++ = '-';
    at = put_two(at, f.day);
    *at++ = ' ';
    at = put_time(at, f);
    text.append(field, at);
}

std::optional<DosStamp> parsed_stamp_fields(std::string_view text) {
    Fields f{};
    const auto year = take_number(text);
    if (!year || !take(text, '-')) {
        return std::nullopt;
    }
    const auto month = take_number(text);
    if (!month || !take(text, '-')) {
        return std::nullopt;
    }
    const auto day = take_number(text);
    if (!day || !take(text, ' ')) {
        return std::nullopt;
    }
    const auto hour = take_number(text);
    if (!hour || !take(text, ':')) {
        return std::nullopt;
    }
    const auto minute = take_number(text);
    if (!minute || !take(text, ':')) {
        return std::nullopt;
    }
    const auto second = take_number(text);
    if (!second || !text.empty()) {
        return std::nullopt;
    }
    f = {*year, *month, *day, *hour, *minute, *second};
    // The limits are those of the bit fields, not of the calendar, so a stamp written as
    // 1980-00-00 00:00:00 reads back unchanged. Odd seconds are refused because the stamp cannot
    // hold them.
    if (f.year < 1980 || f.year > 1980 + 127 || f.month > 15 || f.day > 31 || f.hour > 31 ||
        f.minute > 63 || f.second > 62 || f.second % 2 != 0) {
        return std::nullopt;
    }
    return stamp_of(f);
}

std::optional<std::string> date_header(DosStamp stamp, std::string_view zone) {
    std::string text;
    if (!append_date_header(text, stamp, zone)) {
        return std::nullopt;
    }
    return text;
}

bool append_date_header(std::string& text, DosStamp stamp, std::string_view zone) {
    const Fields f = fields_of(stamp);
    // Fails before text is touched, so the caller's string stays as it was.
    if (!calendar_date(f)) {
        return false;
    }
    char field[32];  // "Tue, 22 Dec 2026 03:05:04 "
    char* at = put_text(field, weekdays[weekday(f)]);
    at = put_text(at, ", ");
    if (f.day >= 10) {
        *at++ = static_cast<char>('0' + f.day / 10);
    }
    *at++ = static_cast<char>('0' + f.day % 10);
    *at++ = ' ';
    at = put_text(at, month_abbreviations[f.month - 1]);
    *at++ = ' ';
    at = put_year(at, f.year);
    *at++ = ' ';
    at = put_time(at, f);
    *at++ = ' ';
    text.append(field, at).append(zone);
    return true;
}

std::string from_line_date(DosStamp stamp) {
    Fields f = fields_of(stamp);
    if (!calendar_date(f)) {
        // A stamp with no real date becomes midnight of Tuesday, 1 January 1980, so the result
        // always has its full 24 characters.
        f = {1980, 1, 1, 0, 0, 0};
    }
    char field[24];  // "Tue Dec 22 03:05:04 2026", the day led by a space below 10
    char* at = put_text(field, weekdays[weekday(f)]);
    *at++ = ' ';
    at = put_text(at, month_abbreviations[f.month - 1]);
    *at++ = ' ';
    at = put_two(at, f.day);
    if (f.day < 10) {
        // at is already past both digits, so at[-2] is the leading zero.
        at[-2] = ' ';
    }
    *at++ = ' ';
    at = put_time(at, f);
    *at++ = ' ';
    at = put_year(at, f.year);
    return std::string(field, at);
}

std::optional<MailDate> parsed_date_header(std::string_view value) {
    skip_spaces(value);
    // A weekday is dropped unread, so it need not agree with the date.
    if (const std::size_t comma = value.find(','); comma != std::string_view::npos) {
        value.remove_prefix(comma + 1);
        skip_spaces(value);
    }
    Fields f{};
    const auto day = take_number(value);
    skip_spaces(value);
    unsigned month = 0;
    for (unsigned m = 0; m < 12; ++m) {
        if (value.size() >= 3 && value.substr(0, 3) == month_abbreviations[m]) {
            month = m + 1;
        }
    }
    // Must come before remove_prefix(3): a month found proves that three characters are there.
    if (!day || month == 0) {
        return std::nullopt;
    }
    value.remove_prefix(3);
    skip_spaces(value);
    const auto year = take_number(value);
    skip_spaces(value);
    const auto hour = take_number(value);
    if (!year || !hour || !take(value, ':')) {
        return std::nullopt;
    }
    const auto minute = take_number(value);
    if (!minute) {
        return std::nullopt;
    }
    unsigned second = 0;
    // Seconds may be missing, as in 03:05, and then count as 0.
    if (take(value, ':')) {
        const auto seconds = take_number(value);
        if (!seconds) {
            return std::nullopt;
        }
        second = *seconds;
    }
    skip_spaces(value);
    // Short years are widened: 26 becomes 2026, 99 becomes 1999 and 126 becomes 2026. A leap
    // second 60 becomes 59, which the stamp then stores as 58.
    f = {*year < 50     ? *year + 2000
         : *year < 1000 ? *year + 1900
                        : *year,
         month,
         *day,
         *hour,
         *minute,
         std::min(second, 59u)};
    if (f.year < 1980 || f.year > 1980 + 127 || !calendar_date(f)) {
        return std::nullopt;
    }
    MailDate date{stamp_of(f), ""};
    const std::string_view zone = value.substr(0, std::min<std::size_t>(value.size(), 5));
    // Only a five-character offset such as +0100 is kept; a name such as GMT, or -0000, leaves the
    // zone empty. The time itself is not shifted.
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && zone != "-0000") {
        date.zone = std::string(zone);
    }
    return date;
}

}  // namespace msgbase::cli
