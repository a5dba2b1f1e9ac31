// The pieces of NNTP command lines: verbs and words, article numbers and ranges,
// message-ids and wildmats.
#include <gtest/gtest.h>

#include "cli/nntp/command_line.h"

namespace msgbase::cli::nntp {
namespace {

// Feeds text to the parsing functions of the NNTP commands and checks what they accept and return,
// with no server or area involved. The functions are independent of each other, so a failure
// points at one of them. Refused input shows as an empty optional or as false.
TEST(CommandLine, TheVerbIsTakenInUpperCaseAndTheWordsAsTheyAre) {
    const auto command = parse_command_line("  list\tactive  Fido.* ");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->verb, "LIST");
    EXPECT_EQ(command->arguments, (std::vector<std::string>{"active", "Fido.*"}));
    // A line of nothing but blanks has no verb, so there is no command to return.
    EXPECT_FALSE(parse_command_line(" \t "));
}

// The bounds matter only for valid text, so refused cases leave them at 0.
struct RangeCase {
    const char* text;
    bool valid;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// An open range ends at 0xFFFFFFFF, above the largest number that may be written, 2147483647. The
// last case has the value 1 but is refused for its 17 digits.
TEST(CommandLine, RangesAreNumberNumberDashOrNumberDashNumber) {
    const RangeCase cases[] = {
        {"7", true, 7, 7},
        {"3-", true, 3, 0xFFFFFFFF},
        {"3-9", true, 3, 9},
        {"9-3", true, 9, 3},  // empty, but well formed
        {"2147483647", true, 2147483647, 2147483647},
        {"2147483648", false},
        {"0", false},
        {"-5", false},
        {"", false},
        {"1-x", false},
        {"1--2", false},
        {"+1", false},
        {"00000000000000001", false},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto range = parse_range(c.text);
        ASSERT_EQ(range.has_value(), c.valid);
        if (range) {
            EXPECT_EQ(range->first, c.first);
            EXPECT_EQ(range->last, c.last);
        }
    }
}

TEST(CommandLine, MessageIdsAreBracketedPrintableAsciiOfAtMost250Octets) {
    EXPECT_TRUE(is_message_id("<a@b>"));
    // 248 characters and the two brackets make exactly 250.
    EXPECT_TRUE(is_message_id("<" + std::string(248, 'x') + ">"));
    EXPECT_FALSE(is_message_id("<" + std::string(249, 'x') + ">"));
    EXPECT_FALSE(is_message_id("<>"));
    EXPECT_FALSE(is_message_id("<a b>"));
    EXPECT_FALSE(is_message_id("<a>b>"));
    EXPECT_FALSE(is_message_id("a@b"));
    EXPECT_FALSE(is_message_id("<a\x7f>"));
}

TEST(CommandLine, TheLastWildmatPatternThatMatchesDecides) {
    EXPECT_TRUE(wildmat_matches("*", "general"));
    EXPECT_TRUE(wildmat_matches("fido.*", "fido.general"));
    EXPECT_FALSE(wildmat_matches("fido.*", "general"));
    EXPECT_TRUE(wildmat_matches("gen?ral", "general"));
    EXPECT_FALSE(wildmat_matches("*,!gen*", "general"));
    // general matches all three patterns, and the last one lets it in again after !gen* shut it
    // out.
    EXPECT_TRUE(wildmat_matches("*,!gen*,general", "general"));
    EXPECT_FALSE(wildmat_matches("!general", "general"));
    EXPECT_FALSE(wildmat_matches("!general", "other"));  // nothing matched it in
    EXPECT_TRUE(wildmat_matches("*a*b*c", "xaxxbxxxc"));
    // The pattern must cover the whole name: the x after the final c is left over.
    EXPECT_FALSE(wildmat_matches("*a*b*c", "xaxxbxxxcx"));
}

}  // namespace
}  // namespace msgbase::cli::nntp
