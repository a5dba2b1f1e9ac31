/*
 * Checks format_time against a fixed sample time, with a table of conversions followed by tests of
 * the length limit, extreme field values and the zone name. Nearly all calls go through the format
 * helper, which gives the function a buffer with no spare byte and checks the returned length
 * against the text. A table case may first alter the sample, so it states only the fields that
 * matter to it.
 */
#include "msgbase/time_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/shown_text.h"

namespace msgbase {
namespace {

// 5 January 1992, 13:04:05, a Sunday.
std::tm sample_time() {
    // The fields count as std::tm does: years from 1900, months and days of the year from 0. So
    // month 0 prints as 01 and day 4 of the year as 005.
    std::tm t{};
    t.tm_year = 92;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 13;
    t.tm_min = 4;
    t.tm_sec = 5;
    t.tm_wday = 0;
    t.tm_yday = 4;
    return t;
}

// The result of format_time in a buffer of exactly the room its limit asks for.
std::string format(const char* pattern, const std::tm& time, std::uint16_t max = 100) {
    // The limit leaves out the closing zero, hence the one added. A max of 100 gets 101 bytes, and
    // one above longest_formatted_time gets no more than that length needs. With no slack, a write
    // too far leaves the allocation, where a memory checker can see it.
    const std::size_t room = std::min<std::size_t>(max, longest_formatted_time) + 1;
    const std::unique_ptr<char[]> out(new char[room]);
    const std::uint16_t length = format_time(out.get(), max, pattern, time);
    EXPECT_EQ(length, std::strlen(out.get()));
    return out.get();
}

struct FormatCase {
    const char* pattern;
    // Alters the sample before formatting; null leaves it as it is. A plain function pointer
    // suffices because the lambdas capture nothing.
    void (*change)(std::tm&);
    const char* expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << testing::shown_text(std::string(c.pattern) + " -> " + c.expected);
}

class FormatTime : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTime, WritesTheConversion) {
    const FormatCase& c = GetParam();
    std::tm t = sample_time();
    if (c.change != nullptr) {
        c.change(t);
    }
    EXPECT_EQ(format(c.pattern, t), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatTime,
    ::testing::Values(FormatCase{"%d %b %y %H:%M:%S", nullptr, "05 Jan 92 13:04:05"},
                      FormatCase{"%a %A %b %B", nullptr, "Sun Sunday Jan January"},
                      FormatCase{"%a %A %b %B",
                                 [](std::tm& t) {
                                     // The last entries of both name tables; the sample itself
                                     // covers the first ones.
                                     t.tm_wday = 6;
                                     t.tm_mon = 11;
                                 },
                                 "Sat Saturday Dec December"},
                      FormatCase{"%j %m %w %%", nullptr, "005 01 0 %"},
                      FormatCase{"%I", [](std::tm& t) { t.tm_hour = 0; }, "00"},
                      FormatCase{"%I", [](std::tm& t) { t.tm_hour = 12; }, "12"},
                      FormatCase{"%I", [](std::tm& t) { t.tm_hour = 13; }, "01"},
                      FormatCase{"%I", [](std::tm& t) { t.tm_hour = 23; }, "11"},
                      FormatCase{"%p", [](std::tm& t) { t.tm_hour = 11; }, "am"},
                      FormatCase{"%p", [](std::tm& t) { t.tm_hour = 12; }, "pm"},
                      // Week numbers count whole weeks of the year, whatever the weekday.
                      FormatCase{"%U %W",
                                 [](std::tm& t) {
                                     t.tm_yday = 0;
                                     t.tm_wday = 3;
                                 },
                                 "00 00"},
                      FormatCase{"%U %W",
                                 [](std::tm& t) {
                                     // Day 7 is the first with a whole week behind it: 7 / 7 gives
                                     // 01.
                                     t.tm_yday = 7;
                                     t.tm_wday = 3;
                                 },
                                 "01 01"},
                      FormatCase{"%y|%Y|%c|%x|%X", [](std::tm& t) { t.tm_year = 100; },
                                 "00|2000|01-05-100 13:04:05|01-05-100|13:04:05"},
                      FormatCase{"a%qb", nullptr, "ab"}, FormatCase{"ab%", nullptr, "ab"},
                      FormatCase{"", nullptr, ""},
                      // Outside the name tables.
                      FormatCase{"%a|%A", [](std::tm& t) { t.tm_wday = 7; }, "???|???"},
                      FormatCase{"%a|%A", [](std::tm& t) { t.tm_wday = -1; }, "???|???"},
                      FormatCase{"%b|%B", [](std::tm& t) { t.tm_mon = 12; }, "???|???"},
                      FormatCase{"%b|%B", [](std::tm& t) { t.tm_mon = INT_MIN; }, "???|???"},
                      // Values outside their ranges are printed as they are, without overflow.
                      FormatCase{"%Y %m %j",
                                 [](std::tm& t) { t.tm_year = t.tm_mon = t.tm_yday = INT_MAX; },
                                 "2147485547 2147483648 2147483648"},
                      FormatCase{"%I", [](std::tm& t) { t.tm_hour = INT_MIN; }, "-2147483660"},
                      FormatCase{"%d", [](std::tm& t) { t.tm_mday = -3; }, "-3"}));

TEST(FormatTime, ReturnsTheLengthOfTheResult) {
    char out[32];
    // The limit of 19 is one more than the text needs, so the 18 returned must be the length
    // written, without the closing zero.
    EXPECT_EQ(format_time(out, 19, "%d %b %y %H:%M:%S", sample_time()), 18);
    EXPECT_STREQ(out, "05 Jan 92 13:04:05");
}

TEST(FormatTime, MaxZeroGivesTheEmptyText) {
    // Even a limit of 0 needs one byte, since the closing zero is still written.
    char out[1] = {'x'};
    EXPECT_EQ(format_time(out, 0, "abc%Y", sample_time()), 0);
    EXPECT_EQ(out[0], '\0');
}

TEST(FormatTime, ResultIsCutAtTheLimit) {
    EXPECT_EQ(format("abcdef", sample_time(), 3), "abc");
    // A conversion that does not fit is cut, and nothing after it is written.
    EXPECT_EQ(format("ab%Yxy", sample_time(), 4), "ab19");
    EXPECT_EQ(format("%Y%d", sample_time(), 2), "19");
    // An exact fit is not cut: four characters are allowed besides the closing zero.
    EXPECT_EQ(format("%Y", sample_time(), 4), "1992");
}

TEST(FormatTime, NeverWritesMoreThanTheLongestResult) {
    const std::string pattern(300, 'x');
    // Above 230 the limit no longer counts and the text stops there. The next two checks stand on
    // that ceiling and one below it, where max decides again.
    EXPECT_EQ(format(pattern.c_str(), sample_time(), 500), std::string(230, 'x'));
    EXPECT_EQ(format(pattern.c_str(), sample_time(), 230), std::string(230, 'x'));
    EXPECT_EQ(format(pattern.c_str(), sample_time(), 229), std::string(229, 'x'));
}

TEST(FormatTime, ExtremeValuesStayInsideTheBuffer) {
    std::string every;
    for (const char* letter = "aAbBcdHIjmMpSUwWxXyYZ%q"; *letter != '\0'; ++letter) {
        every += '%';
        every += *letter;
    }
    // Four rounds of every conversion make the text longer than 230 for each of the values, so the
    // first check below can ask for exactly the ceiling.
    const std::string pattern = every + every + every + every;
    for (const int value : {INT_MIN, -1, INT_MAX}) {
        std::tm t{};
        t.tm_sec = t.tm_min = t.tm_hour = t.tm_mday = t.tm_mon = t.tm_year = value;
        t.tm_wday = t.tm_yday = value;
        EXPECT_EQ(format(pattern.c_str(), t, 500).size(), 230u);
        EXPECT_LE(format(pattern.c_str(), t, 17).size(), 17u);
    }
}

TEST(FormatTime, ZoneNameIsTheStartOfTzInUpperCase) {
    ASSERT_EQ(setenv("TZ", "est5edt", 1), 0);
    EXPECT_EQ(format("[%Z]", sample_time()), "[EST]");
    // The upper case must be made in the output alone, leaving the environment's own string as it
    // was.
    EXPECT_STREQ(std::getenv("TZ"), "est5edt");
    ASSERT_EQ(setenv("TZ", "ab", 1), 0);
    EXPECT_EQ(format("[%Z]", sample_time()), "[AB]");
    ASSERT_EQ(setenv("TZ", "", 1), 0);
    EXPECT_EQ(format("[%Z]", sample_time()), "[]");
    ASSERT_EQ(unsetenv("TZ"), 0);
    EXPECT_EQ(format("[%Z]", sample_time()), "[??T]");
}

}  // namespace
}  // namespace msgbase
