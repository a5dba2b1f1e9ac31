/*
 * Holds the escaping helpers to exact outputs for message bytes bound for a terminal line, a block
 * of text, a padded column or a JSON string. For the terminal, control bytes take a caret form and
 * bytes outside accepted UTF-8 a hexadecimal one, while ordinary UTF-8 passes unchanged. One JSON
 * test also reads the result back through parse_json, so that quoting and decoding must agree for
 * the 256 byte values.
 */
#include "cli/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/cli/json_checker.h"
#include "tests/support/shown_text.h"

namespace msgbase::cli {
namespace {

using testing::shown_text;

struct EscapeCase {
    std::string bytes;
    std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << shown_text(c.bytes);
}

class TerminalLine : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalLine, ShowsTheBytesWithoutAnyControlSequence) {
    EXPECT_EQ(terminal_line(GetParam().bytes), GetParam().shown);
    // Width 0 asks for no padding, so the column form must be the line form plus one space, added
    // after what the line already held.
    std::string line = "before ";
    append_terminal_column(line, GetParam().bytes, 0);  // a column always ends with a space
    EXPECT_EQ(line, "before " + GetParam().shown + " ");
}

// A control byte is shown as ^ and the character 64 places up: 0x1b is 27, and 91 is "[". Bytes
// that are refused are written one by one, so the two-byte CSI gives \xC2\x9B. Some literals are
// split because a hex escape takes in the hex digits after it: "\x9b31m" would be read as the
// single escape \x9b31 and an m.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalLine,
    ::testing::Values(EscapeCase{"Jane Doe", "Jane Doe"},
                      EscapeCase{"\x01INTL 1:2/3", "^AINTL 1:2/3"},
                      EscapeCase{"\x1b[2J\x1b]0;owned\x07", "^[[2J^[]0;owned^G"},
                      EscapeCase{std::string("a\0b", 3), "a^@b"},
                      EscapeCase{"tab\there\r\n", "tab^Ihere^M^J"}, EscapeCase{"del\x7f", "del^?"},
                      EscapeCase{"caf\xc3\xa9", "caf\xc3\xa9"},            // UTF-8 passes
                      EscapeCase{"\xe2\x82\xac 5", "\xe2\x82\xac 5"},      // euro sign
                      EscapeCase{"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four bytes
                      EscapeCase{"caf\xe9", "caf\\xE9"},                   // Latin-1 byte
                      EscapeCase{"\x9b"
                                 "31m",
                                 "\\x9B31m"},  // 8-bit CSI
                      EscapeCase{"\xc2\x9b"
                                 "31m",
                                 "\\xC2\\x9B31m"},  // CSI as UTF-8
                      EscapeCase{"\xe2\x80\xae"
                                 "evil",
                                 "\\xE2\\x80\\xAEevil"},                         // bidi override
                      EscapeCase{"\xc0\xaf", "\\xC0\\xAF"},                      // overlong
                      EscapeCase{"\xed\xa0\x80", "\\xED\\xA0\\x80"},             // surrogate
                      EscapeCase{"\xe2\x82", "\\xE2\\x82"},                      // cut short
                      EscapeCase{"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}));  // above U+10FFFF

// CR LF counts as one line end, two CRs as two. A final newline is added where the text lacks one,
// but an empty text stays empty. A tab passes here, unlike in terminal_line.
TEST(TerminalText, EachLineEndBreaksTheLineOnceAndTheTextEndsWithOne) {
    EXPECT_EQ(terminal_text("one\rtwo\r\nthree\nfour"), "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(terminal_text("\r\r"), "\n\n");
    EXPECT_EQ(terminal_text(""), "");
    EXPECT_EQ(terminal_text("a\tb\x1b[0m\x8d"), "a\tb^[[0m\\x8D\n");
}

TEST(Column, PadsByCharactersNotBytesAndAlwaysLeavesASpace) {
    EXPECT_EQ(column("ab", 5), "ab   ");
    // Five bytes but four characters, hence one space. A text wider than its column, as in the
    // next check, is kept whole.
    EXPECT_EQ(column("caf\xc3\xa9", 5), "caf\xc3\xa9 ");
    EXPECT_EQ(column("toolong", 3), "toolong ");
    std::string line = "| ";
    // Width is measured on the escaped form: ^A takes two places and the word four, so a width of
    // 8 leaves two spaces. The text already in the line does not count.
    append_terminal_column(line,
                           "\x01"
                           "caf\xc3\xa9",
                           8);  // ^A and four characters
    EXPECT_EQ(line, "| ^Acaf\xc3\xa9  ");
}

TEST(JsonString, EveryByteComesBackAsTheLatin1CharacterOfItsValue) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) {
        all_bytes += static_cast<char>(b);
    }
    const std::string quoted = json_string(all_bytes);
    for (const char c : quoted) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; DEL
        // fails the second.
        ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "not plain ASCII: " << static_cast<int>(c);
    }
    const auto parsed = testing::parse_json(quoted);
    ASSERT_TRUE(parsed.has_value()) << quoted;
    EXPECT_EQ(parsed->text, all_bytes);
}

TEST(JsonString, EscapesQuotesBackslashesAndControlBytes) {
    EXPECT_EQ(json_string("say \"hi\"\\"), R"("say \"hi\"\\")");
    EXPECT_EQ(json_string("\x01"
                          "a\r\n\t\x7f\xe9"),
              R"("\u0001a\r\n\t\u007F\u00E9")");
}

}  // namespace
}  // namespace msgbase::cli
