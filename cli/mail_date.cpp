#include "cli/mail_date.h"

#include <charconv>
#include <string>

#include "msgbase/dates.h"

namespace msgbase::cli {

namespace {

constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct Fields {
    unsigned year, month, day, hour, minute, second;
};

// `value` in decimal, led by `pad` up to `width` characters: what "%0*u" and "%*u" print.
void append_number(std::string& text, unsigned value, std::size_t width, char pad = '0') {
    char field[16];
    char* const stop = field + sizeof field;
    char* start = stop;
    do {
        *--start = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (start > field && static_cast<std::size_t>(stop - start) < width) {
        *--start = pad;
    }
    text.append(start, stop);
}

// "HH:MM:SS".
void append_time(std::string& text, const Fields& f) {
    append_number(text, f.hour, 2);
    text += ':';
    append_number(text, f.minute, 2);
    text += ':';
    append_number(text, f.second, 2);
}

Fields fields_of(DosStamp stamp) {
    return {1980u + (stamp.date >> 9),  (stamp.date >> 5) & 0x0Fu, stamp.date & 0x1Fu,
            unsigned(stamp.time >> 11), (stamp.time >> 5) & 0x3Fu, (stamp.time & 0x1Fu) * 2};
}

DosStamp stamp_of(const Fields& f) {
    return {static_cast<std::uint16_t>(f.day | f.month << 5 | (f.year - 1980) << 9),
            static_cast<std::uint16_t>(f.second / 2 | f.minute << 5 | f.hour << 11)};
}

bool leap(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool calendar_date(const Fields& f) {
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.hour > 23 || f.minute > 59) {
        return false;
    }
    return f.day <= lengths[f.month - 1] + (f.month == 2 && leap(f.year) ? 1 : 0);
}

// 0 = Sunday (Sakamoto's method).
unsigned weekday(const Fields& f) {
    constexpr unsigned offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    const unsigned year = f.month < 3 ? f.year - 1 : f.year;
    return (year + year / 4 - year / 100 + year / 400 + offsets[f.month - 1] + f.day) % 7;
}

// A decimal number at the front of text, which moves past it.
std::optional<unsigned> take_number(std::string_view& text) {
    unsigned value = 0;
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
    append_number(text, f.year, 4);
    text += '-';
    append_number(text, f.month, 2);
    text += '-';
    append_number(text, f.day, 2);
    text += ' ';
    append_time(text, f);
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
    if (!calendar_date(f)) {
        return false;
    }
    text.append(weekdays[weekday(f)]).append(", ");
    append_number(text, f.day, 0);
    text.append(" ").append(month_abbreviations[f.month - 1]).append(" ");
    append_number(text, f.year, 4);
    text += ' ';
    append_time(text, f);
    text.append(" ").append(zone);
    return true;
}

std::string from_line_date(DosStamp stamp) {
    Fields f = fields_of(stamp);
    if (!calendar_date(f)) {
        f = {1980, 1, 1, 0, 0, 0};
    }
    std::string text(weekdays[weekday(f)]);
    text.append(" ").append(month_abbreviations[f.month - 1]).append(" ");
    append_number(text, f.day, 2, ' ');
    text += ' ';
    append_time(text, f);
    text += ' ';
    append_number(text, f.year, 4);
    return text;
}

std::optional<MailDate> parsed_date_header(std::string_view value) {
    skip_spaces(value);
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
    if (take(value, ':')) {
        const auto seconds = take_number(value);
        if (!seconds) {
            return std::nullopt;
        }
        second = *seconds;
    }
    skip_spaces(value);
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
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && zone != "-0000") {
        date.zone = std::string(zone);
    }
    return date;
}

}  // namespace msgbase::cli
