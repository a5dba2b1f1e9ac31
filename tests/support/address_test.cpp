/*
 * Runs tables of address texts and of delimited texts through parse_address and find_field. Each
 * address case starts its four numbers at the marker kept, so a part that the text lacks must come
 * back unchanged. The field cases compare pointers, since a found field is a place inside the text
 * searched.
 */
#include "msgbase/address.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/shown_text.h"

namespace msgbase {
namespace {

constexpr std::uint16_t kept = 7777;  // a field the text must not touch

struct AddressCase {
    std::string text;
    std::uint16_t zone, net, node, point;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << testing::shown_text(c.text);
}

class ParseAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseAddress, FillsOnlyThePartsTheTextHolds) {
    const AddressCase& c = GetParam();
    std::uint16_t zone = kept, net = kept, node = kept, point = kept;
    parse_address(c.text.c_str(), &zone, &net, &node, &point);
    EXPECT_EQ(zone, c.zone);
    EXPECT_EQ(net, c.net);
    EXPECT_EQ(node, c.node);
    EXPECT_EQ(point, c.point);
}

// A lone number is the node, so "2:250" gives zone 2 and node 250, while the net needs a slash
// after it. An empty zone before a colon is stored as 0, and parsing ends at the space before a
// second address.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseAddress,
    ::testing::Values(
        AddressCase{"2:250/1.5", 2, 250, 1, 5}, AddressCase{"2:250/1", 2, 250, 1, kept},
        AddressCase{"250/1", kept, 250, 1, kept}, AddressCase{"1", kept, kept, 1, kept},
        AddressCase{"1.5", kept, kept, 1, 5}, AddressCase{".5", kept, kept, kept, 5},
        AddressCase{"2:250", 2, kept, 250, kept}, AddressCase{"2:250/1.", 2, 250, 1, 0},
        AddressCase{"2:250/1 2:250/2", 2, 250, 1, kept}, AddressCase{"", kept, kept, kept, kept},
        AddressCase{":250/1", 0, kept, kept, kept}, AddressCase{"2:250/", 2, 250, kept, kept},
        AddressCase{" 2: 250/ 1", 2, 250, 1, kept}));

// Numbers wrap to 16 bits: 70000 - 65536 gives 4464, and -1 gives 65535. Of the 200 ones only the
// last sixteen matter, because 10^16 is a multiple of 65536; they leave 29127.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ParseAddress,
    ::testing::Values(AddressCase{"99999999:-1/70000.65537", 57599, 65535, 4464, 1},
                      AddressCase{"abc", kept, kept, 0, kept},
                      AddressCase{"x:y/z.w", 0, 0, 0, kept},
                      AddressCase{"::://///...", 0, kept, kept, kept},
                      AddressCase{std::string(200, '1') + ":2/3", 29127, 2, 3, kept},
                      AddressCase{"\xFF:\xFF/\xFF.\xFF", 0, 0, 0, kept}));

TEST(ParseAddress, WritesOnlyThePlacesGiven) {
    std::uint16_t net = kept, point = kept;
    parse_address("2:250/1.5", nullptr, &net, nullptr, &point);
    EXPECT_EQ(net, 250);
    EXPECT_EQ(point, 5);
    parse_address("2:250/1.5", nullptr, nullptr, nullptr, nullptr);
}

struct FieldCase {
    const char* text;
    const char* delimiters;
    std::int16_t n;
    int offset;  // -1 for null
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << testing::shown_text(std::string(c.text) + " " + c.delimiters + " " +
                               std::to_string(c.n));
}

class FindField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FindField, GivesTheStartOfTheField) {
    const FieldCase& c = GetParam();
    const char* found = find_field(c.text, c.delimiters, c.n);
    if (c.offset < 0) {
        EXPECT_EQ(found, nullptr);
    } else {
        // Compares addresses, not characters, so a copy of the field would fail.
        EXPECT_EQ(found, c.text + c.offset);
    }
}

// Fields count from 1 and a run of delimiters separates once: in "a,;b;c" field 3 is the c at
// offset 5. A trailing delimiter opens no further field, and with no delimiters the whole text is
// field 1.
INSTANTIATE_TEST_SUITE_P(
    Fields, FindField,
    ::testing::Values(FieldCase{"250/1", "/", 1, 0}, FieldCase{"250/1", "/", 2, 4},
                      FieldCase{"250/1", "/", 3, -1}, FieldCase{"///7", "/", 1, 3},
                      FieldCase{"///", "/", 1, -1}, FieldCase{"", "/", 1, -1},
                      FieldCase{"a//b", "/", 2, 3}, FieldCase{"a/b/", "/", 3, -1},
                      FieldCase{"a,;b;c", ",;", 3, 5}, FieldCase{"a/b", "/", 0, -1},
                      FieldCase{"a/b", "/", -1, -1}, FieldCase{"a/b", "/", 32767, -1},
                      FieldCase{"a/b", "", 1, 0}, FieldCase{"a/b", "", 2, -1}));

}  // namespace
}  // namespace msgbase
