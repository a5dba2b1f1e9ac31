// A stored stamp as mbox writes it: the X-FTN fields, the Date header and the From_ line,
// padded as mail readers expect.
#include "cli/mail_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace msgbase {
namespace {

DosStamp stamp_of(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                  unsigned second) {
    return {static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day),
            static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2)};
}

struct DateCase {
    const char* name;
    DosStamp stamp;
    const char* fields;
    std::optional<std::string> date_header;  // with zone "+0100"
    const char* from_line;
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

class MailDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(MailDates, AreWrittenWithTheirPadding) {
    const DateCase& c = GetParam();
    EXPECT_EQ(cli::stamp_fields(c.stamp), c.fields);
    EXPECT_EQ(cli::date_header(c.stamp, "+0100"), c.date_header);
    EXPECT_EQ(cli::from_line_date(c.stamp), c.from_line);
    EXPECT_EQ(cli::parsed_stamp_fields(c.fields).value_or(DosStamp{}).date, c.stamp.date);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, MailDates,
    ::testing::Values(
        DateCase{"small fields", stamp_of(2026, 12, 22, 3, 5, 4), "2026-12-22 03:05:04",
                 "Tue, 22 Dec 2026 03:05:04 +0100", "Tue Dec 22 03:05:04 2026"},
        DateCase{"a day of one digit", stamp_of(2025, 1, 5, 23, 59, 58), "2025-01-05 23:59:58",
                 "Sun, 5 Jan 2025 23:59:58 +0100", "Sun Jan  5 23:59:58 2025"},
        DateCase{"the first day", stamp_of(1980, 1, 1, 0, 0, 0), "1980-01-01 00:00:00",
                 "Tue, 1 Jan 1980 00:00:00 +0100", "Tue Jan  1 00:00:00 1980"},
        DateCase{"the last year", stamp_of(2107, 12, 31, 12, 30, 0), "2107-12-31 12:30:00",
                 "Sat, 31 Dec 2107 12:30:00 +0100", "Sat Dec 31 12:30:00 2107"},
        // No calendar date: the header is left out and the From_ line takes the first day.
        DateCase{"month 0", stamp_of(2026, 0, 5, 1, 2, 4), "2026-00-05 01:02:04", std::nullopt,
                 "Tue Jan  1 00:00:00 1980"},
        // Every field at the most its bits hold.
        DateCase{"fields full", stamp_of(2107, 15, 31, 31, 63, 62), "2107-15-31 31:63:62",
                 std::nullopt, "Tue Jan  1 00:00:00 1980"}),
    [](const ::testing::TestParamInfo<DateCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

}  // namespace
}  // namespace msgbase
