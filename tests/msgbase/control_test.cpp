/*
 * Runs tables of cases through the functions that handle control information: lines at the head of
 * a message text that begin with 0x01, packed into one buffer without line ends. text_to_control
 * builds that buffer and reports where the body starts, and control_to_text turns it back into
 * lines. The other functions work on the packed form, where a kludge runs from its 0x01 to the
 * next one or the NUL. Two of them edit the buffer in place, so their tests pass a copy of the
 * case.
 */
#include "msgbase/control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/shown_text.h"

namespace msgbase {
namespace {

// Writes 0x01 as '^' so that the fixtures stay readable.
std::string k(std::string text) {
    for (char& c : text) {
        if (c == '^') {
            c = kludge_start;
        }
    }
    return text;
}

const std::string soft_cr = "\x8D";

struct BlockCase {
    std::string text;     // may hold NUL bytes
    std::string control;  // expected
    // Bytes from the start of the text to the body, counting the line ends skipped after the last
    // control line.
    std::size_t consumed;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << testing::shown_text(c.text);
}

class TextToControl : public ::testing::TestWithParam<BlockCase> {};

TEST_P(TextToControl, TakesTheControlLinesAtTheHead) {
    const BlockCase& c = GetParam();
    const char* end = nullptr;
    const auto control = text_to_control(c.text.c_str(), &end);
    // A text without control lines still gives a buffer, holding an empty string, and not null.
    ASSERT_TRUE(control);
    EXPECT_EQ(control.get(), c.control);
    EXPECT_EQ(end, c.text.c_str() + c.consumed);
}

TEST_P(TextToControl, ReducesTheLengthByTheBytesConsumed) {
    const BlockCase& c = GetParam();
    auto length = static_cast<std::uint16_t>(c.text.size());
    const char* end = nullptr;
    const auto control = text_to_control(c.text.c_str(), &end, &length);
    ASSERT_TRUE(control);
    EXPECT_EQ(control.get(), c.control);
    EXPECT_EQ(end, c.text.c_str() + c.consumed);
    // The variable goes in as the whole length and comes out as what is left: ^A\0^B goes in as 5
    // and comes out as 3, since the NUL ends the block even when the length reaches past it.
    EXPECT_EQ(length, c.text.size() - c.consumed);
}

// The INTL case consumes 21 + 1 bytes for its first line and 7 + 1 for the second, 30 in all. A
// leading AREA: line has no 0x01 in the text but gets one in the result. It needs capitals and its
// colon; otherwise nothing is taken, not even a control line after it. The case with a NUL inside
// gives its size of 5, because a string made from the bare literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextToControl,
    ::testing::Values(
        BlockCase{"Hello\r", "", 0}, BlockCase{"\r\rHello", "", 2}, BlockCase{"", "", 0},
        BlockCase{"\r\n" + soft_cr, "", 3}, BlockCase{k("^A\r\r\rB"), k("^A"), 5},
        BlockCase{k("^INTL 2:250/2 1:250/1\r^FMPT 3\rBody\r"), k("^INTL 2:250/2 1:250/1^FMPT 3"),
                  30},
        BlockCase{k("^A\n^B") + soft_cr + k("^C\r\n\r\nBody"), k("^A^B^C"), 12},
        BlockCase{"AREA:FIDO\r" + k("^A\rBody"), k("^AREA:FIDO^A"), 13},
        BlockCase{"area:fido\r" + k("^A\r"), "", 0}, BlockCase{"AREA\r", "", 0},
        BlockCase{k("^A"), k("^A"), 2}, BlockCase{k(std::string("^A\0^B", 5)), k("^A"), 2},
        // An empty line after 0x01, and 0x01 in mid-line copied as it is.
        BlockCase{k("^\r^^X\rBody"), k("^^^X"), 6}, BlockCase{k("^A^B\r"), k("^A^B"), 5},
        BlockCase{k("^") + std::string(200, '\xFF') + "\rBody", k("^") + std::string(200, '\xFF'),
                  202}));

// The packed form in between is ^AREA:FIDO^PID: x. The 0x01 put before AREA: on the way in is
// dropped on the way out, while PID keeps its own.
TEST(TextToControl, AreaLineRoundTripsThroughControlToText) {
    const auto control = text_to_control("AREA:FIDO\r\x01PID: x\rBody");
    ASSERT_TRUE(control);
    const auto text = control_to_text(control.get());
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), "AREA:FIDO\r\x01PID: x\r");
}

// Text in a heap buffer of exactly its size, without a NUL: any read past it shows under
// the sanitizer.
struct UnterminatedText {
    explicit UnterminatedText(const std::string& bytes)
        : data(new char[bytes.size()]), size(static_cast<std::uint16_t>(bytes.size())) {
        std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    std::unique_ptr<char[]> data;
    std::uint16_t size;
};

// The buffers end at awkward places: AREA is one byte too short to compare with AREA:, ^A\r\r ends
// while line ends are being skipped, and ^AAAA has no line end. Reaching the length ends a control
// line just as a line end does.
TEST(TextToControl, NeverReadsPastTheLengthGiven) {
    struct Case {
        std::string bytes;
        std::string control;
        std::size_t consumed;
    };
    for (const Case& c :
         {Case{k("^AAAA"), k("^AAAA"), 5}, Case{k("^A\r\r"), k("^A"), 4}, Case{"AREA", "", 0},
          Case{"AREA:", k("^AREA:"), 5}, Case{"\r\r\r", "", 3}, Case{k("^"), k("^"), 1}}) {
        UnterminatedText text(c.bytes);
        std::uint16_t length = text.size;
        const char* end = nullptr;
        const auto control = text_to_control(text.data.get(), &end, &length);
        ASSERT_TRUE(control);
        EXPECT_EQ(control.get(), c.control) << c.bytes;
        EXPECT_EQ(end, text.data.get() + c.consumed);
        EXPECT_EQ(length, text.size - c.consumed);
    }
}

TEST(TextToControl, LengthShorterThanTheTextEndsTheBlockThere) {
    // Split because A to F are hex digits: in one piece, \x01ABCDEF would be read as a single
    // escape.
    const char text[] =
        "\x01"
        "ABCDEF\rBody";
    // Covers 0x01, A and B, so the line is cut in its middle and end points at the C.
    std::uint16_t length = 3;
    const char* end = nullptr;
    const auto control = text_to_control(text, &end, &length);
    ASSERT_TRUE(control);
    EXPECT_STREQ(control.get(),
                 "\x01"
                 "AB");
    EXPECT_EQ(end, text + 3);
    EXPECT_EQ(length, 0);
}

struct KludgeCase {
    std::string control;
    const char* name;
    const char* kludge;  // null when absent
};

void PrintTo(const KludgeCase& c, std::ostream* os) {
    *os << testing::shown_text(c.control + " " + c.name);
}

class GetKludge : public ::testing::TestWithParam<KludgeCase> {};

TEST_P(GetKludge, CopiesTheKludgeOfTheFirstOccurrence) {
    const KludgeCase& c = GetParam();
    const auto kludge = get_kludge(c.control.c_str(), c.name);
    if (c.kludge == nullptr) {
        EXPECT_FALSE(kludge);
    } else {
        ASSERT_TRUE(kludge);
        EXPECT_STREQ(kludge.get(), c.kludge);
    }
}

// The name is matched with its case and as a prefix, so INTL finds INTLX 5 but not intl. The first
// place where the name occurs decides: in the MSGID case it lies inside a value and not right
// after 0x01, so the result is null although an INTL kludge follows. The copy leaves out the
// leading 0x01.
INSTANTIATE_TEST_SUITE_P(
    Buffers, GetKludge,
    ::testing::Values(KludgeCase{k("^A^INTL 1:2/3 1:2/4^B"), "INTL", "INTL 1:2/3 1:2/4"},
                      KludgeCase{k("^A^TOPT 5"), "TOPT", "TOPT 5"},
                      KludgeCase{k("^INTLX 5^B"), "INTL", "INTLX 5"},
                      KludgeCase{k("^MSGID: INTL^INTL 1:2/3 1:2/4"), "INTL", nullptr},
                      KludgeCase{"INTL 1:2/3 1:2/4", "INTL", nullptr},
                      KludgeCase{k("^A^B"), "INTL", nullptr}, KludgeCase{"", "INTL", nullptr},
                      KludgeCase{k("^intl 1:2/3"), "INTL", nullptr},
                      KludgeCase{k("^^INTL"), "INTL", "INTL"}));

TEST(GetKludge, NullBufferGivesNull) {
    EXPECT_FALSE(get_kludge(nullptr, "INTL"));
}

struct RemoveCase {
    std::string control;
    const char* name;
    std::string left;
};

void PrintTo(const RemoveCase& c, std::ostream* os) {
    *os << testing::shown_text(c.control + " " + c.name);
}

class RemoveKludge : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveKludge, RemovesEveryKludgeThatBeginsWithTheName) {
    std::string control = GetParam().control;
    remove_kludge(control.data(), GetParam().name);
    // The string object keeps its old size after the edit, so the comparison goes through c_str()
    // and stops at the new NUL.
    EXPECT_STREQ(control.c_str(), GetParam().left.c_str());
}

// In the first case three kludges go, FMPTX among them. The name does not count further inside a
// kludge, nor at the head of a buffer that lacks the 0x01. An empty name is a prefix of every
// kludge, so ^A^B becomes empty.
INSTANTIATE_TEST_SUITE_P(
    Buffers, RemoveKludge,
    ::testing::Values(RemoveCase{k("^FMPT 1^A^FMPT 2^FMPTX^B"), "FMPT", k("^A^B")},
                      RemoveCase{k("^A^FMPT 1"), "FMPT", k("^A")},
                      RemoveCase{k("^FMPT 1"), "FMPT", ""},
                      RemoveCase{k("^A^X FMPT^B"), "FMPT", k("^A^X FMPT^B")},
                      RemoveCase{k("FMPT 1^A"), "FMPT", k("FMPT 1^A")}, RemoveCase{"", "FMPT", ""},
                      RemoveCase{k("^A^B"), "", ""}));

TEST(RemoveKludge, NullBufferIsLeftAlone) {
    remove_kludge(nullptr, "INTL");
}

NetAddress address(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
    return {zone, net, node, point};
}

void expect_address(const NetAddress& actual, const NetAddress& expected) {
    EXPECT_EQ(actual.zone, expected.zone);
    EXPECT_EQ(actual.net, expected.net);
    EXPECT_EQ(actual.node, expected.node);
    EXPECT_EQ(actual.point, expected.point);
}

struct FoldCase {
    std::string control;
    NetAddress origin, destination;  // after the fold; both start as 9:250/1.0 and 9:250/2.0
    std::string left;
};

void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << testing::shown_text(c.control);
}

class KludgesToAddresses : public ::testing::TestWithParam<FoldCase> {};

TEST_P(KludgesToAddresses, FoldsIntlAndPointsIntoTheAddresses) {
    const FoldCase& c = GetParam();
    std::string control = c.control;
    // Zone 9 occurs in no INTL below, so a zone taken from the kludge always shows.
    NetAddress origin = address(9, 250, 1, 0);
    NetAddress destination = address(9, 250, 2, 0);
    kludges_to_addresses(control.data(), origin, destination);
    expect_address(origin, c.origin);
    expect_address(destination, c.destination);
    EXPECT_STREQ(control.c_str(), c.left.c_str());
}

// INTL names the destination first: 2:250/2 1:250/1 gives the destination zone 2 and the origin
// zone 1. If net or node of either one disagrees with the addresses, neither zone changes. FMPT
// sets the origin's point and TOPT the destination's, and both are removed whatever their value:
// abc counts as 0, and 70000 wraps at 16 bits to 70000 - 65536 = 4464. Of two INTL kludges the
// first is used and both go.
INSTANTIATE_TEST_SUITE_P(
    Buffers, KludgesToAddresses,
    ::testing::Values(
        FoldCase{k("^INTL 2:250/2 1:250/1^FMPT 3^TOPT 4^MSGID: x"), address(1, 250, 1, 3),
                 address(2, 250, 2, 4), k("^MSGID: x")},
        // A disagreeing INTL stays, and the points are taken all the same.
        FoldCase{k("^INTL 2:250/9 1:250/1^FMPT 3^TOPT 4^MSGID: x"), address(9, 250, 1, 3),
                 address(9, 250, 2, 4), k("^INTL 2:250/9 1:250/1^MSGID: x")},
        FoldCase{k("^INTL 2:250/2 1:251/1"), address(9, 250, 1, 0), address(9, 250, 2, 0),
                 k("^INTL 2:250/2 1:251/1")},
        // Points written in INTL, overridden by FMPT.
        FoldCase{k("^INTL 2:250/2.7 1:250/1.8"), address(1, 250, 1, 8), address(2, 250, 2, 7), ""},
        FoldCase{k("^INTL 2:250/2.7 1:250/1.8^FMPT 5"), address(1, 250, 1, 5),
                 address(2, 250, 2, 7), ""},
        FoldCase{k("^INTL 2:250/2 1:250/1^A^INTL 5:5/5 5:5/5"), address(1, 250, 1, 0),
                 address(2, 250, 2, 0), k("^A")},
        // An INTL without a value changes nothing and goes.
        FoldCase{k("^INTL^A"), address(9, 250, 1, 0), address(9, 250, 2, 0), k("^A")},
        FoldCase{k("^FMPT abc^TOPT 70000"), address(9, 250, 1, 0), address(9, 250, 2, 4464), ""},
        FoldCase{k("^FMPT"), address(9, 250, 1, 0), address(9, 250, 2, 0), ""},
        FoldCase{k("^A^B"), address(9, 250, 1, 0), address(9, 250, 2, 0), k("^A^B")},
        FoldCase{"", address(9, 250, 1, 0), address(9, 250, 2, 0), ""}));

struct StoredCase {
    std::string control;
    std::string text;
};

void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << testing::shown_text(c.control);
}

class ControlToText : public ::testing::TestWithParam<StoredCase> {};

TEST_P(ControlToText, WritesEachKludgeAsALine) {
    const auto text = control_to_text(GetParam().control.c_str());
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), GetParam().text.c_str());
}

// A lone 0x01 becomes a control line of its own when another kludge follows, but writes nothing at
// the end of the buffer. A buffer that does not begin with 0x01 gives an empty text, not null,
// even if a kludge comes later.
INSTANTIATE_TEST_SUITE_P(Buffers, ControlToText,
                         ::testing::Values(StoredCase{"", ""}, StoredCase{k("^"), ""},
                                           StoredCase{k("^A^AREA:X"), k("^A\rAREA:X\r")},
                                           StoredCase{k("^^A"), k("^\r^A\r")},
                                           StoredCase{k("^A^"), k("^A\r")},
                                           StoredCase{k("A^B"), ""}));

}  // namespace
}  // namespace msgbase
