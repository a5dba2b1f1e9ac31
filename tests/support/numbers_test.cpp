/*
 * Checks read_decimal over a table of texts: each case gives the text, the 16-bit value expected
 * and the offset where reading must stop. Every text is read twice, with and without the end
 * pointer, so both forms must agree.
 */
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/shown_text.h"

namespace msgbase {
namespace {

struct DecimalCase {
    std::string text;
    std::uint16_t value;
    std::size_t end;  // offset of the first byte not read
};

void PrintTo(const DecimalCase& c, std::ostream* os) {
    *os << testing::shown_text(c.text);
}

class ReadDecimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ReadDecimal, KeepsTheLowSixteenBitsAndStopsAfterTheDigits) {
    const DecimalCase& c = GetParam();
    const char* end = nullptr;
    EXPECT_EQ(read_decimal(c.text.c_str(), &end), c.value);
    EXPECT_EQ(end - c.text.c_str(), static_cast<std::ptrdiff_t>(c.end));
    EXPECT_EQ(read_decimal(c.text.c_str()), c.value);
}

// Values wrap modulo 65536: 70000 gives 70000 - 65536 = 4464, and "-1" gives 65535. The 300 nines
// are 10^300 - 1, which leaves 65535, so the minus sign turns them into 1. Six leading blanks and
// the two digits of 42 put the end at offset 8.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadDecimal,
    ::testing::Values(DecimalCase{"123", 123, 3}, DecimalCase{" \t\n\v\f\r42x", 42, 8},
                      DecimalCase{"+5", 5, 2}, DecimalCase{"-1", 65535, 2},
                      DecimalCase{"65535", 65535, 5}, DecimalCase{"65536", 0, 5},
                      DecimalCase{"70000", 4464, 5}, DecimalCase{"12abc", 12, 2},
                      DecimalCase{std::string(200, '1'), 29127, 200},
                      DecimalCase{"-" + std::string(300, '9'), 1, 301},
                      // No digits: nothing is read.
                      DecimalCase{"", 0, 0}, DecimalCase{"abc", 0, 0}, DecimalCase{"  -", 0, 0},
                      DecimalCase{"- 5", 0, 0}, DecimalCase{"+-5", 0, 0},
                      DecimalCase{"\xFF\xFF"
                                  "7",
                                  0, 0}));

}  // namespace
}  // namespace msgbase
