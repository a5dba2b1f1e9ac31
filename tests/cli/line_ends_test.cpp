// The one look at a text that gives its line ends, NULs and 8-bit bytes, and the line end a
// text is taken to use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/line_ends.h"

namespace msgbase {
namespace {

// The shape counted a byte at a time.
cli::TextShape shape_by_bytes(const std::string& text) {
    // A plain count to hold text_shape against. Nothing here sets the counters first, so TextShape
    // itself must start them at zero.
    cli::TextShape shape;
    for (std::size_t at = 0; at < text.size(); ++at) {
        shape.cr += text[at] == '\r' ? 1 : 0;
        shape.lf += text[at] == '\n' ? 1 : 0;
        // A pair counts in all three: "\r\n" gives cr 1, lf 1 and crlf 1. The bound keeps a CR at
        // the very end from looking past the text.
        shape.crlf += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 1 : 0;
        shape.nul = shape.nul || text[at] == '\0';
        // Where char is signed, 0xe9 is negative and would never reach 0x80 without the cast.
        shape.eight_bit = shape.eight_bit || static_cast<unsigned char>(text[at]) >= 0x80;
    }
    return shape;
}

void expect_shape(const std::string& text) {
    const cli::TextShape expected = shape_by_bytes(text);
    const cli::TextShape shape = cli::text_shape(text);
    EXPECT_EQ(shape.cr, expected.cr);
    EXPECT_EQ(shape.lf, expected.lf);
    EXPECT_EQ(shape.crlf, expected.crlf);
    EXPECT_EQ(shape.nul, expected.nul);
    EXPECT_EQ(shape.eight_bit, expected.eight_bit);
}

TEST(LineEnds, TheShapeCountsEachByteWhereverItStands) {
    // Lengths around the sixteen and thirty-two bytes taken at once, and past the 255
    // blocks a count of each byte's place holds.
    const std::size_t lengths[] = {1,  2,  15,   16,   17,   18,   31,   32,   33,   63,
                                   64, 65, 4079, 4080, 4081, 4097, 8159, 8160, 8161, 9000};
    // The NUL is built by count because a "\0" literal would give an empty string. "\n\r" must not
    // count as a pair.
    const std::string marks[] = {"\r", "\n", "\r\n", std::string(1, '\0'), "\xe9", "\n\r"};
    for (const std::size_t length : lengths) {
        for (const std::string& mark : marks) {
            for (const std::size_t place :
                 {std::size_t{0}, std::size_t{14}, std::size_t{15}, std::size_t{16},
                  std::size_t{31}, std::size_t{32}, length / 2, length - 1}) {
                std::string text(length, 'a');
                // The place is held inside short texts. A two-byte mark at the last byte makes the
                // text one longer, and the resize cuts it back, so "\r\n" there leaves a lone CR
                // at the end.
                text.replace(std::min(place, length - 1), mark.size(), mark);
                text.resize(length);
                SCOPED_TRACE(std::to_string(length) + " bytes, mark at " + std::to_string(place));
                expect_shape(text);
            }
        }
    }
    std::string lines;
    while (lines.size() < 10000) {
        lines += "Line of text\r\n";
    }
    expect_shape(lines);
    // Every byte matches, so each place in a block counts up at every step: 10000 bytes are 625
    // blocks of 16 or 312 whole blocks of 32, both past 255.
    expect_shape(std::string(10000, '\r'));
    expect_shape(std::string(10000, '\n'));
    expect_shape("");
    // Checked against fixed numbers, not the byte count above. Only the last CR has an LF after
    // it, hence a single pair.
    const cli::TextShape shape = cli::text_shape(std::string(5000, '\r') + "\n");
    EXPECT_EQ(shape.cr, 5000u);
    EXPECT_EQ(shape.lf, 1u);
    EXPECT_EQ(shape.crlf, 1u);
}

TEST(LineEnds, ATextUsesOneLineEndThroughoutOrNone) {
    struct Case {
        std::string text;
        std::optional<std::string> end;  // none: mixed
        bool terminated;
        std::size_t count;
    };
    // A text without line ends is taken to use CR, and the empty one counts as terminated.
    // "a\r\r\n" is mixed because one CR stands outside the pair.
    const std::vector<Case> cases = {
        {"", "\r", true, 0},
        {"no end", "\r", false, 0},
        {"a\rb\r", "\r", true, 2},
        {"a\rb", "\r", false, 1},
        {"a\nb\n\n", "\n", true, 3},
        {"a\nb", "\n", false, 1},
        {"a\r\nb\r\n", "\r\n", true, 2},
        {"a\r\nb", "\r\n", false, 1},
        {"a\rb\n", std::nullopt, false, 0},
        {"a\r\nb\n", std::nullopt, false, 0},
        {"a\r\r\n", std::nullopt, false, 0},
        {"a\n\r", std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<cli::LineEnds> ends =
            cli::line_ends_of(c.text, cli::text_shape(c.text));
        // Stops the test on a mismatch, so the expected end is not read below when it is empty.
        // For mixed texts the last two fields of the case are not compared.
        ASSERT_EQ(ends.has_value(), c.end.has_value());
        if (ends) {
            EXPECT_EQ(ends->end, *c.end);
            EXPECT_EQ(ends->terminated, c.terminated);
            EXPECT_EQ(ends->count, c.count);
        }
    }
}

}  // namespace
}  // namespace msgbase
