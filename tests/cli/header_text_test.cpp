#include "cli/header_text.h"

#include <gtest/gtest.h>

#include <string>

namespace msgbase::cli {
namespace {

struct StampCase {
    DosStamp stamp;
    const char* text;
};

class StampText : public ::testing::TestWithParam<StampCase> {};

// Each field as stored, with two digits (four for the year), whatever its value.
TEST_P(StampText, GivesEveryFieldAsStored) {
    EXPECT_EQ(stamp_text(GetParam().stamp), GetParam().text);
    std::string line = "at ";
    append_stamp_text(line, GetParam().stamp);
    EXPECT_EQ(line, std::string("at ") + GetParam().text);
}

// date: day | month << 5 | (year - 1980) << 9; time: seconds / 2 | minutes << 5 | hours << 11.
INSTANTIATE_TEST_SUITE_P(Cases, StampText,
                         ::testing::Values(StampCase{{0x5B96, 0x18A2}, "2025-12-22 03:05:04"},
                                           StampCase{{0x0000, 0x0000}, "1980-00-00 00:00:00"},
                                           StampCase{{0xFFFF, 0xFFFF}, "2107-15-31 31:63:62"},
                                           StampCase{{0x0021, 0x0801}, "1980-01-01 01:00:02"}));

}  // namespace
}  // namespace msgbase::cli
