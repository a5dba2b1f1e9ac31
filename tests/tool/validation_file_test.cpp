/*
 * Checks reading an answers file and picking the sender out of its text. The reading tests write
 * bytes into a temporary directory and compare what comes back byte for byte; the failure test
 * also plans a fault in the platform's read. The sender tests fill a MessageText by hand, so they
 * need no file, and run once for each row of a table.
 */
#include "tool/validation_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultPlatform;
using testing::TempDir;
using testing::write_file;

std::string read_text(const std::string& bytes) {
    TempDir dir;
    write_file(dir.file("answers"), bytes);
    MessageText text{};
    EXPECT_TRUE(read_validation_file(dir.file("answers"), text));
    return std::string(text.bytes, text.length);
}

TEST(ValidationFile, TextIsTheFileAsItStands) {
    // The literal has 15 written bytes and the 16 takes in its ending NUL; without a length the
    // string would stop at the NUL after Jane.
    const std::string bytes("\r\nJane\0Doe\r\n\xff\x1a\n", 16);
    EXPECT_EQ(read_text(bytes), bytes);
    EXPECT_EQ(read_text(""), "");
}

TEST(ValidationFile, TextIsAtMostTheFirst2048Bytes) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(read_text(bytes), bytes.substr(0, 2048));
    // A file of exactly 2048 bytes fills the text with nothing left over, the edge between a whole
    // file and a cut one.
    EXPECT_EQ(read_text(bytes.substr(0, 2048)), bytes.substr(0, 2048));
}

TEST(ValidationFile, MissingFileOrDirectoryOrReadErrorFails) {
    TempDir dir;
    MessageText text{};
    EXPECT_FALSE(read_validation_file(dir.file("missing"), text));
    EXPECT_FALSE(read_validation_file(dir.path(), text));

    write_file(dir.file("answers"), "abc");
    FaultPlatform faults;
    faults.plan({Call::read_file, 1, Fault::error});
    EXPECT_FALSE(read_validation_file(dir.file("answers"), text));
    // The failed read must still give its handle back, and only once.
    EXPECT_EQ(faults.calls(Call::close_file), 1u);
}

struct SenderCase {
    const char* name;
    std::string text;
    std::string sender;
};

void PrintTo(const SenderCase& c, std::ostream* os) {
    *os << c.name;
}

class SenderFromText : public ::testing::TestWithParam<SenderCase> {};

TEST_P(SenderFromText, TakesTheNameFromTheThirdByte) {
    const SenderCase& c = GetParam();
    MessageText text{};
    // copy adds no NUL, so length alone tells sender_from_text where the text ends.
    c.text.copy(text.bytes, c.text.size());
    text.length = static_cast<std::uint32_t>(c.text.size());
    EXPECT_EQ(sender_from_text(text, 35), c.sender);
}

// The row names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SenderFromText,
    ::testing::Values(SenderCase{"UpToTab", "\r\nJane Doe\tanswers", "Jane Doe"},
                      SenderCase{"UpToNul", std::string("\r\nJane\0Doe", 10), "Jane"},
                      SenderCase{"UpToEnd", "xxJane Doe", "Jane Doe"},
                      SenderCase{"LineEndsDoNotEndIt", "\r\nJane\r\nDoe\tx", "Jane\r\nDoe"},
                      SenderCase{"UnderscoresKept", "\r\nJane_Doe", "Jane_Doe"},
                      SenderCase{"AtMost35", "\r\n" + std::string(50, 'n'), std::string(35, 'n')},
                      SenderCase{"TabAtTheStart", "\r\n\tJane", ""},
                      SenderCase{"TwoBytes", "\r\n", ""}, SenderCase{"Empty", "", ""},
                      SenderCase{"OddBytes", "\xff\xff\xfe\x01\r", "\xfe\x01\r"}),
    [](const ::testing::TestParamInfo<SenderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace msgbase
