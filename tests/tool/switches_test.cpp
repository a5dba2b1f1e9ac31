/*
 * Checks how scan_switches turns command-line arguments into a Switches object and messages on an
 * error stream. Most behaviour is held in a table of cases run by one parameterized test, which
 * compares the tag, both file names, three header fields and the messages. Two separate tests
 * cover a tag that is too long, the one result here that ends the scan early.
 */
#include "tool/switches.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace msgbase {
namespace {

// The rows are filled by position, so the order of the members matters: seven strings in a row
// would accept a swap without a compile error. A row lists the complete state after the scan,
// including what must stay empty.
struct ScanCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string area_tag;
    std::string area_file;
    std::string validation_file;
    std::string from_name;
    std::string to_name;
    std::string subject;
    std::string diagnostics;
};

// Lets GoogleTest print a failing case by its name instead of its raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class SwitchScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SwitchScan, FillsTheRunState) {
    const ScanCase& c = GetParam();
    Switches switches;
    std::ostringstream err;
    // Unknown switches do not change this result: the rows that expect messages still expect a
    // complete scan.
    EXPECT_EQ(scan_switches(c.arguments, switches, err), ScanResult::complete);
    EXPECT_EQ(switches.area_tag, c.area_tag);
    EXPECT_EQ(switches.area_file, c.area_file);
    EXPECT_EQ(switches.validation_file, c.validation_file);
    // The header fields are NUL-terminated arrays, so the conversion takes the characters before
    // the first NUL.
    EXPECT_EQ(std::string(switches.header.from_name), c.from_name);
    EXPECT_EQ(std::string(switches.header.to_name), c.to_name);
    EXPECT_EQ(std::string(switches.header.subject), c.subject);
    EXPECT_EQ(err.str(), c.diagnostics);
}

const std::string long_text(200, 'x');

// A bare word continues the last /f, /t or /s value after one space, while a repeated field switch
// appends without one: "/fJohn", "/fSmith" gives JohnSmith. The tag and file switches replace the
// earlier value and take no continuation, so a word after them is unknown. Underscores turn into
// spaces in the fields alone: "/s_a", "b_" gives " a b ". The joining space counts towards the
// limit: 34 letters and the space fill the 35 places, so "more" is lost. Without /a the area file
// is AREA.DAT.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchScan,
    ::testing::Values(
        ScanCase{"Nothing", {}, "", "AREA.DAT", "", "", "", "", ""},
        ScanCase{"AllSwitches",
                 {"/mGENERAL", "/vans.txt", "/aareas.dat", "/fJohn", "/tSysop", "/sHello"},
                 "GENERAL",
                 "areas.dat",
                 "ans.txt",
                 "John",
                 "Sysop",
                 "Hello",
                 ""},
        ScanCase{"CapitalLetters",
                 {"/FJOHN", "/TBOSS", "/SSUBJ", "/MTAG", "/VFILE", "/AFILE2"},
                 "TAG",
                 "FILE2",
                 "FILE",
                 "JOHN",
                 "BOSS",
                 "SUBJ",
                 ""},
        ScanCase{"ContinuationJoinsWithOneSpace",
                 {"/fJohn", "Smith", "/sNew", "user", "answers"},
                 "",
                 "AREA.DAT",
                 "",
                 "John Smith",
                 "",
                 "New user answers",
                 ""},
        ScanCase{"UnderscoresBecomeSpaces",
                 {"/tJohn_Smith", "/s_a", "b_"},
                 "",
                 "AREA.DAT",
                 "",
                 "",
                 "John Smith",
                 " a b ",
                 ""},
        ScanCase{"UnderscoresStayInFileNamesAndTag",
                 {"/mA_B", "/vx_y", "/aa_b"},
                 "A_B",
                 "a_b",
                 "x_y",
                 "",
                 "",
                 "",
                 ""},
        ScanCase{"SecondFieldSwitchAppendsWithoutSpace",
                 {"/fJohn", "/fSmith", "/s", "/sx"},
                 "",
                 "AREA.DAT",
                 "",
                 "JohnSmith",
                 "",
                 "x",
                 ""},
        ScanCase{"SecondFileSwitchReplaces",
                 {"/mONE", "/mTWO", "/vfirst", "/vsecond", "/aa", "/ab"},
                 "TWO",
                 "b",
                 "second",
                 "",
                 "",
                 "",
                 ""},
        ScanCase{"ContinuationAfterFileSwitchIsUnknown",
                 {"/aAREAS.DAT", "extra", "/mX", "more", "/vY", "again"},
                 "X",
                 "AREAS.DAT",
                 "Y",
                 "",
                 "",
                 "",
                 "ANSPOST: Unknown switch: extra\n"
                 "ANSPOST: Unknown switch: more\n"
                 "ANSPOST: Unknown switch: again\n"},
        ScanCase{"ArgumentBeforeAnySwitchIsUnknown",
                 {"hello", "", "/mX"},
                 "X",
                 "AREA.DAT",
                 "",
                 "",
                 "",
                 "",
                 "ANSPOST: Unknown switch: hello\nANSPOST: Unknown switch: \n"},
        ScanCase{"UnknownLetterAndItsContinuation",
                 {"/x5", "tail", "/", "/1", "/fA"},
                 "",
                 "AREA.DAT",
                 "",
                 "A",
                 "",
                 "",
                 "ANSPOST: Unknown switch: /x5\nANSPOST: Unknown switch: tail\n"
                 "ANSPOST: Unknown switch: /\nANSPOST: Unknown switch: /1\n"},
        ScanCase{"EmptyContinuationAddsASpace", {"/fA", ""}, "", "AREA.DAT", "", "A ", "", "", ""},
        ScanCase{"NamesKeep35AndSubject71Characters",
                 {"/f" + long_text, "/t" + std::string(34, 't'), "more", "/s" + long_text},
                 "",
                 "AREA.DAT",
                 "",
                 std::string(35, 'x'),
                 std::string(34, 't') + " ",
                 std::string(71, 'x'),
                 ""},
        ScanCase{"ContinuationOfAFullFieldIsDropped",
                 {"/f" + std::string(35, 'a'), "b", "/f", "c"},
                 "",
                 "AREA.DAT",
                 "",
                 std::string(35, 'a'),
                 "",
                 "",
                 ""},
        ScanCase{"NineCharacterTagIsAccepted",
                 {"/m123456789"},
                 "123456789",
                 "AREA.DAT",
                 "",
                 "",
                 "",
                 "",
                 ""},
        ScanCase{"FileNamesAreKeptWhole",
                 {"/v" + long_text, "/a" + long_text},
                 "",
                 long_text,
                 long_text,
                 "",
                 "",
                 "",
                 ""},
        ScanCase{"OddBytesPassThrough",
                 {"/f\xff\x01\r\n", "/m\xe9"},
                 "\xe9",
                 "AREA.DAT",
                 "",
                 "\xff\x01\r\n",
                 "",
                 "",
                 ""}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Ten characters are one too many, as the table accepts a tag of nine. The table cases run under
// the name Cases/SwitchScan, so this plain test can share the suite name.
TEST(SwitchScan, TagOfTenCharactersEndsTheScan) {
    Switches switches;
    std::ostringstream err;
    EXPECT_EQ(scan_switches({"/m1234567890", "/x", "/vfile"}, switches, err),
              ScanResult::tag_too_long);
    // The exact text also proves that the scan stopped at once: "/x" would have added a line of
    // its own, and the empty validation file shows that "/vfile" was not reached.
    EXPECT_EQ(err.str(), "ANSPOST: 1234567890 is too long to be an area \"number\"\n");
    EXPECT_EQ(switches.validation_file, "");
}

TEST(SwitchScan, VeryLongTagIsReportedWhole) {
    const std::string value(10000, 'g');
    Switches switches;
    std::ostringstream err;
    // Uses the capital letter, so the limit is shown to hold for both forms of the switch. The
    // message repeats the value alone, all 10000 characters of it, without the "/M".
    EXPECT_EQ(scan_switches({"/M" + value}, switches, err), ScanResult::tag_too_long);
    EXPECT_EQ(err.str(), "ANSPOST: " + value + " is too long to be an area \"number\"\n");
}

}  // namespace
}  // namespace msgbase
