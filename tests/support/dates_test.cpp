/*
 * Checks the conversions between packed date stamps, std::tm and text. Expected stamps are built
 * by stamp_of, which does the packing on its own instead of calling the code under test. Tests
 * that depend on the clock first create a FaultPlatform and set the TZ variable, then fix the
 * time, so their results don't depend on the machine's clock or zone.
 */
#include "msgbase/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/fault_platform.h"
#include "tests/support/shown_text.h"

namespace msgbase {
namespace {

using testing::Call;
using testing::FaultPlan;
using testing::FaultPlatform;

// 5 January 1992, 13:04:05 UTC, a Sunday.
constexpr std::int64_t sunday_5_jan_1992 = 694616645;
// 1 July 1992, 12:00:00 UTC.
constexpr std::int64_t summer_1992 = 709992000;

// The zone is process-wide and stays set after the test, so a test that needs local time must
// choose its own. A failed ASSERT_EQ leaves just this helper, not the calling test.
void use_time_zone(const char* zone) {
    ASSERT_EQ(setenv("TZ", zone, 1), 0);
    tzset();
}

// A stamp from its calendar values, as the stored layout packs them.
DosStamp stamp_of(unsigned year, unsigned month, unsigned day, unsigned hours = 0,
                  unsigned minutes = 0, unsigned seconds = 0) {
    // The date holds the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980
    // above them. The time holds half the seconds, then the minutes from bit 5 and the hours from
    // bit 11. 5 January 1992 is 5 + 32 + 6144 = 6181, and 13:04:06 is 3 + 128 + 26624 = 26755.
    return {static_cast<std::uint16_t>(day | month << 5 | (year - 1980) << 9),
            static_cast<std::uint16_t>(seconds / 2 | minutes << 5 | hours << 11)};
}

void expect_stamp(DosStamp actual, DosStamp expected) {
    EXPECT_EQ(actual.date, expected.date);
    EXPECT_EQ(actual.time, expected.time);
}

// The weekday and year day are preset to values that are wrong for this date, so the test would
// notice if they were recalculated.
TEST(StampToTm, FillsTheDateAndTimeAndKeepsWeekdayAndYearDay) {
    std::tm t{};
    t.tm_wday = 5;
    t.tm_yday = 200;
    const std::tm& result = stamp_to_tm(stamp_of(1992, 1, 5, 13, 4, 6), t);
    EXPECT_EQ(&result, &t);
    EXPECT_EQ(t.tm_year, 92);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 13);
    EXPECT_EQ(t.tm_min, 4);
    EXPECT_EQ(t.tm_sec, 6);
    EXPECT_EQ(t.tm_wday, 5);
    EXPECT_EQ(t.tm_yday, 200);
}

// Several stamps are no calendar date, such as month 0, month 15 or minute 63. They must come back
// bit for bit, so neither direction may normalise or reject a value.
TEST(StampToTm, RoundTripsEveryFieldThroughTmToStamp) {
    for (const DosStamp stamp :
         {DosStamp{0x0021, 0}, stamp_of(1992, 1, 5, 13, 4, 6), stamp_of(2107, 12, 31, 23, 59, 58),
          DosStamp{0, 0}, DosStamp{0xFFFF, 0xFFFF}, DosStamp{0x01E0, 0x07E0}}) {
        std::tm t{};
        expect_stamp(tm_to_stamp(stamp_to_tm(stamp, t)), stamp);
    }
}

// Seconds are stored halved: 59 becomes 29, which reads back as 58.
TEST(TmToStamp, OddSecondsRoundDown) {
    std::tm t{};
    t.tm_year = 92;
    t.tm_mday = 5;
    t.tm_sec = 59;
    const DosStamp stamp = tm_to_stamp(t);
    EXPECT_EQ(stamp.time & 0x1F, 29);
    EXPECT_EQ(stamp_to_tm(stamp, t).tm_sec, 58);
}

// 1979 is -1 years from 1980, and -1 cut to seven bits is 127.
TEST(TmToStamp, YearsBefore1980Wrap) {
    std::tm t{};
    t.tm_year = 79;
    t.tm_mday = 1;
    EXPECT_EQ(tm_to_stamp(t).date >> 9, 127);
}

// The stamp is the same in both calls and only the clock moves. The flag therefore comes from the
// time of the first call, not from the date being converted.
TEST(StampToTm, DaylightFlagIsFoundOnceFromTheCurrentTime) {
    FaultPlatform faults;
    use_time_zone("EST5EDT");
    faults.set_time(summer_1992);
    std::tm t{};
    EXPECT_EQ(stamp_to_tm(fallback_stamp, t).tm_isdst, 1);
    // Not looked at again, even in winter.
    faults.set_time(sunday_5_jan_1992);
    EXPECT_EQ(stamp_to_tm(fallback_stamp, t).tm_isdst, 1);
}

TEST(StampToTm, DaylightFlagIsZeroOutsideDaylightSavingTime) {
    FaultPlatform faults;
    use_time_zone("EST5EDT");
    faults.set_time(sunday_5_jan_1992);
    std::tm t{};
    // Preset to 1, so that the 0 expected below has to be written by the call.
    t.tm_isdst = 1;
    EXPECT_EQ(stamp_to_tm(fallback_stamp, t).tm_isdst, 0);
}

struct TextCase {
    DosStamp stamp;
    const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << testing::shown_text(std::string(c.text));
}

class StampToText : public ::testing::TestWithParam<TextCase> {};

TEST_P(StampToText, WritesDayMonthYearAndTime) {
    // Exactly the room the text may take, so an overrun shows under the sanitizer.
    const std::unique_ptr<char[]> text(new char[date_text_size]);
    EXPECT_EQ(stamp_to_text(GetParam().stamp, text.get()), text.get());
    EXPECT_STREQ(text.get(), GetParam().text);
}

// The year is printed as years since 1900 without a cut to two digits, so 2000 shows as 100. The
// 1980 case gives empty text although its day, month and hour are valid. The widest text has 19
// characters, so date_text_size must be at least 20 with the terminator.
INSTANTIATE_TEST_SUITE_P(
    Stamps, StampToText,
    ::testing::Values(TextCase{stamp_of(1992, 1, 5, 13, 4, 6), " 5 Jan 92 13:04:06"},
                      TextCase{stamp_of(1999, 12, 31, 23, 59, 58), "31 Dec 99 23:59:58"},
                      TextCase{stamp_of(2000, 1, 1), " 1 Jan 100 00:00:00"},
                      TextCase{fallback_stamp, ""}, TextCase{stamp_of(1980, 7, 9, 10), ""},
                      // Months outside the table, and the widest fields of all.
                      TextCase{stamp_of(1992, 0, 5), " 5 ??? 92 00:00:00"},
                      TextCase{DosStamp{0xFFFF, 0xFFFF}, "31 ??? 207 31:63:62"}));

struct ParseCase {
    std::string text;
    DosStamp stamp;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << testing::shown_text(c.text);
}

class TextToStamp : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TextToStamp, ReadsTheFirstFormThatFits) {
    std::string text = GetParam().text;
    // Starts from a stamp that no case expects, so a call that leaves it unwritten fails.
    DosStamp stamp{1, 1};
    text_to_stamp(text.data(), stamp);
    expect_stamp(stamp, GetParam().stamp);
    // Text that isn't empty must stay as it was, even when it can't be read and the stamp gets the
    // fallback.
    EXPECT_EQ(text, GetParam().text);
}

// With slashes the month comes first. The year is added to 1900 and its distance from 1980 is cut
// to seven bits: 0 gives -80, which wraps to 48 and so 2028, while 1992 gives 1912, which wraps to
// 120 and so 2100. Month 17 keeps its low four bits and becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, TextToStamp,
    ::testing::Values(ParseCase{"05 Jan 92 13:04:06", stamp_of(1992, 1, 5, 13, 4, 6)},
                      ParseCase{" 5 Jan 92 13:04:07 and more", stamp_of(1992, 1, 5, 13, 4, 6)},
                      ParseCase{"5 jan 92 13:04", stamp_of(1992, 1, 5, 13, 4)},
                      ParseCase{"5 DEC 92 13:04", stamp_of(1992, 12, 5, 13, 4)},
                      ParseCase{"Sun 5 Jan 92 13:04", stamp_of(1992, 1, 5, 13, 4)},
                      ParseCase{"01/05/92 13:04:06", stamp_of(1992, 1, 5, 13, 4, 6)},
                      ParseCase{"\t5\nMar\r92 \v13:04:06", stamp_of(1992, 3, 5, 13, 4, 6)},
                      ParseCase{"+5 Jan +92 +13:+4:+6", stamp_of(1992, 1, 5, 13, 4, 6)},
                      // A word that is no abbreviation, a full name included, gives January.
                      ParseCase{"5 February 92 13:04", stamp_of(1992, 1, 5, 13, 4)},
                      ParseCase{"5 Ja 92 13:04", stamp_of(1992, 1, 5, 13, 4)},
                      // Years count from 1900 without a window.
                      ParseCase{"1 Feb 0 00:00:00", stamp_of(2028, 2, 1)},
                      ParseCase{"1 Feb 5 00:00:00", stamp_of(2033, 2, 1)},
                      ParseCase{"1 Feb 100 00:00:00", stamp_of(2000, 2, 1)},
                      ParseCase{"1 Feb 1992 00:00:00", stamp_of(2100, 2, 1)},
                      ParseCase{"1 Feb 2000 00:00:00", stamp_of(1980, 2, 1)},
                      ParseCase{"1 Feb 80 00:00:00", stamp_of(1980, 2, 1)},
                      // Values are cut to their fields.
                      ParseCase{"17/05/92 13:04:06", stamp_of(1992, 1, 5, 13, 4, 6)},
                      ParseCase{"33 Jan 92 25:61:62",
                                DosStamp{1 | 1 << 5 | 12 << 9, 31 | 61 << 5 | 25 << 11}},
                      // The time needs its colons right after the numbers.
                      ParseCase{"5 Jan 92 13 :04", fallback_stamp},
                      ParseCase{"5 Jan 92", fallback_stamp}, ParseCase{"Hello", fallback_stamp},
                      ParseCase{"   ", fallback_stamp}, ParseCase{"5 Jan 92 13:", fallback_stamp},
                      ParseCase{"-", fallback_stamp}));

// Overlong words are passed over or, in the month's place, read as January. A value of -1 fills
// its field with ones: day 31, hour 31, minute 63. The literal after \xFF is split because the a
// of "an" is a hex digit and would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Hostile, TextToStamp,
    ::testing::Values(
        ParseCase{std::string(200, 'W') + " 5 Jan 92 13:04", stamp_of(1992, 1, 5, 13, 4)},
        ParseCase{"5 " + std::string(200, 'J') + " 92 13:04:06", stamp_of(1992, 1, 5, 13, 4, 6)},
        ParseCase{"5 Mar" + std::string(200, 'x') + " 92 13:04", stamp_of(1992, 1, 5, 13, 4)},
        ParseCase{std::string(200, '9') + " Jan 92 13:04:06", stamp_of(1992, 1, 31, 13, 4, 6)},
        ParseCase{"-1 Jan 92 -1:-1:-1", DosStamp{31 | 1 << 5 | 12 << 9, 31 | 63 << 5 | 31 << 11}},
        ParseCase{"5 \xFF"
                  "an 92 13:04:06",
                  stamp_of(1992, 1, 5, 13, 4, 6)},
        ParseCase{"\xFF\xFF\xFF\xFF", fallback_stamp},
        ParseCase{std::string(300, '/'), fallback_stamp}));

// Empty text is also an output: the call writes the current time into the caller's buffer, which
// must have room for it. The day gets a leading zero here, where stamp_to_text pads with a space,
// and the odd second survives because this text doesn't pass through a stamp.
TEST(TextToStamp, EmptyTextGetsTheCurrentTimeAndTheStampTheFallback) {
    FaultPlatform faults;
    use_time_zone("UTC");
    faults.set_time(sunday_5_jan_1992);
    char text[date_text_size] = "";
    DosStamp stamp{1, 1};
    text_to_stamp(text, stamp);
    EXPECT_STREQ(text, "05 Jan 92 13:04:05");
    EXPECT_EQ(std::strlen(text), 18u);
    expect_stamp(stamp, fallback_stamp);
}

TEST(TextToStamp, EmptyTextStaysEmptyWithoutALocalTime) {
    FaultPlatform faults;
    // The plan's defaults fail just the first local_time call with an error, so a second attempt
    // would succeed and fill the text.
    faults.plan(FaultPlan{.call = Call::local_time});
    char text[date_text_size] = "";
    DosStamp stamp{1, 1};
    text_to_stamp(text, stamp);
    EXPECT_STREQ(text, "");
    expect_stamp(stamp, fallback_stamp);
}

TEST(CurrentStamp, IsTheLocalTime) {
    FaultPlatform faults;
    use_time_zone("UTC");
    faults.set_time(sunday_5_jan_1992);
    // The clock stands at second 5, which the stamp can hold only as 4.
    expect_stamp(current_stamp(), stamp_of(1992, 1, 5, 13, 4, 4));
}

}  // namespace
}  // namespace msgbase
