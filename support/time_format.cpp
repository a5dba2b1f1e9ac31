/*
 * Expands a strftime-like pattern into a bounded, NUL-terminated text with its own fixed English
 * names and field layouts, so the C locale plays no part. The loop in format_time copies plain
 * characters straight to the output and hands each letter after a percent sign to convert, which
 * writes one piece into a scratch buffer; the loop then appends as much of it as still fits.
 * Fields of the tm are used as given, without normalising, so out-of-range values print as odd
 * numbers or as unknown_name but never index outside a table. The one outside input is TZ, read
 * through the platform table at every %Z.
 */
#include "msgbase/time_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "msgbase/dates.h"
#include "support/platform.h"

namespace msgbase {

namespace {

// Indexed by tm_wday, which counts from 0 for Sunday, so the order matters.
const char* const weekday_names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const weekday_abbreviations[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// Room for the longest conversion: %c of six values of 11 characters each.
constexpr std::size_t piece_size = 96;

// The entry of a name table, or unknown_name for an index outside it.
template <typename Table>
const char* name_in(const Table& table, int index) {
    // The table arrives as a reference to the array, so std::size sees its real length; a tm_wday
    // of 7 gives unknown_name.
    if (index < 0 || index >= static_cast<int>(std::size(table))) {
        return unknown_name;
    }
    return table[index];
}

// Wide enough that +1, +1900 and -12 of any int cannot overflow.
long long wide(int value) {
    return value;
}

void copy_name(char* piece, const char* name) {
    // The name goes through "%s" because it may itself be a percent sign, as for the %%
    // conversion.
    std::snprintf(piece, piece_size, "%s", name);
}

// The first three characters of TZ in upper case; "??T" when TZ is not set.
void zone_name(char* piece) {
    const char* zone = platform().get_environment("TZ");
    if (zone == nullptr) {
        copy_name(piece, "??T");
        return;
    }
    std::size_t length = 0;
    // Stopping at the NUL keeps a short TZ from being read past its end: "utc" gives "UTC",
    // "CET-1" gives "CET", and an empty value gives an empty piece.
    for (; length < 3 && zone[length] != '\0'; ++length) {
        const char c = zone[length];
        piece[length] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    piece[length] = '\0';
}

// The text of the conversion `letter` into piece; the empty text for an unknown letter.
void convert(char letter, const std::tm& t, char* piece) {
    // Set before the switch so that the default case leaves a valid empty string: an unknown
    // letter vanishes from the output together with its percent sign.
    piece[0] = '\0';
    switch (letter) {
        case 'a':
            copy_name(piece, name_in(weekday_abbreviations, t.tm_wday));
            break;
        case 'A':
            copy_name(piece, name_in(weekday_names, t.tm_wday));
            break;
        case 'b':
            copy_name(piece, name_in(month_abbreviations, t.tm_mon));
            break;
        case 'B':
            copy_name(piece, name_in(month_names, t.tm_mon));
            break;
        case 'c':
            // The year is tm_year as it stands, years since 1900, so 2024 prints as 124 here and
            // in %x, while %y prints 24.
            std::snprintf(piece, piece_size, "%02lld-%02lld-%02lld %02lld:%02lld:%02lld",
                          wide(t.tm_mon) + 1, wide(t.tm_mday), wide(t.tm_year), wide(t.tm_hour),
                          wide(t.tm_min), wide(t.tm_sec));
            break;
        case 'd':
            std::snprintf(piece, piece_size, "%02lld", wide(t.tm_mday));
            break;
        case 'H':
            std::snprintf(piece, piece_size, "%02lld", wide(t.tm_hour));
            break;
        case 'I': {
            // Hours 0 to 12 print unchanged, so midnight is 00 and noon is 12; 15 prints as 03.
            const bool twelve_hour = t.tm_hour >= 0 && t.tm_hour <= 12;
            std::snprintf(piece, piece_size, "%02lld",
                          twelve_hour ? wide(t.tm_hour) : wide(t.tm_hour) - 12);
            break;
        }
        case 'j':
            std::snprintf(piece, piece_size, "%03lld", wide(t.tm_yday) + 1);
            break;
        case 'm':
            std::snprintf(piece, piece_size, "%02lld", wide(t.tm_mon) + 1);
            break;
        case 'M':
            std::snprintf(piece, piece_size, "%02lld", wide(t.tm_min));
            break;
        case 'p':
            copy_name(piece, t.tm_hour < 12 ? "am" : "pm");
            break;
        case 'S':
            std::snprintf(piece, piece_size, "%02lld", wide(t.tm_sec));
            break;
        case 'U':
        case 'W':
            // Whole weeks since 1 January, whatever the weekday: a tm_yday of 45 gives 06.
            std::snprintf(piece, piece_size, "%02lld", wide(t.tm_yday) / 7);
            break;
        case 'w':
            std::snprintf(piece, piece_size, "%lld", wide(t.tm_wday));
            break;
        case 'x':
            std::snprintf(piece, piece_size, "%02lld-%02lld-%02lld", wide(t.tm_mon) + 1,
                          wide(t.tm_mday), wide(t.tm_year));
            break;
        case 'X':
            std::snprintf(piece, piece_size, "%02lld:%02lld:%02lld", wide(t.tm_hour),
                          wide(t.tm_min), wide(t.tm_sec));
            break;
        case 'y':
            std::snprintf(piece, piece_size, "%02lld", wide(t.tm_year) % 100);
            break;
        case 'Y':
            std::snprintf(piece, piece_size, "%02lld", wide(t.tm_year) + 1900);
            break;
        case 'Z':
            zone_name(piece);
            break;
        case '%':
            copy_name(piece, "%");
            break;
        default:
            break;
    }
}

}  // namespace

// The terminator comes on top of the limit, so out must hold one byte more than the smaller of max
// and longest_formatted_time; a max of 0 still writes the NUL.
std::uint16_t format_time(char* out, std::uint16_t max, const char* pattern, const std::tm& time) {
    const std::size_t limit = std::min(max, longest_formatted_time);
    std::size_t length = 0;
    for (const char* p = pattern; *p != '\0' && length < limit; ++p) {
        if (*p != '%') {
            out[length++] = *p;
            continue;
        }
        ++p;
        // A lone percent sign at the end is dropped; leaving here also keeps the loop's own
        // increment from stepping past the NUL.
        if (*p == '\0') {
            break;
        }
        char piece[piece_size];
        convert(*p, time, piece);
        const std::size_t piece_length = std::strlen(piece);
        // A piece may be cut in the middle: with a limit of 6, "%Y-%m" for March 2024 gives
        // "2024-0".
        const std::size_t taken = std::min(piece_length, limit - length);
        std::memcpy(out + length, piece, taken);
        length += taken;
        if (taken < piece_length) {
            break;
        }
    }
    out[length] = '\0';
    // The length never exceeds max, so the cast loses nothing; the NUL is not counted.
    return static_cast<std::uint16_t>(length);
}

}  // namespace msgbase
