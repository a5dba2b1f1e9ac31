// check: the problems of an area, one a line on standard error, a summary line on standard
// output, and the exit status that says whether the area is whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/temp_dir.h"
#include "msgbase/area_file.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::post_messages;
using testing::read_file;
using testing::run_command;
using testing::run_executable;
using testing::TempDir;
using testing::write_file;

// Runs check on areas that the tests make and then spoil one file at a time, and compares the
// problem lines, the summary and the status. For a *.MSG area the full list of lines is expected,
// since each one follows from a file's name, size or kind. For a Squish base only their form and
// number are compared, so one damaged field may give more than one line. The area is named by path
// or, once, by a tag from AREA.DAT. This message fills the areas.
const testing::Message plain{header_of("Jane", "Sysop", "Hi"), "", "text\r"};

TEST(CheckMsgArea, AWholeAreaHasNoProblems) {
    TempDir dir;
    post_messages(dir.file("area"), 0, {plain, plain});
    write_file(dir.file("area/README.TXT"), "not a message, and no concern of the area");
    const auto result = run_command(dir.path(), {"check", dir.file("area"), "--msg"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, dir.file("area") + ": no problems found\n");
    EXPECT_EQ(result.err, "");
}

// Eight entries give seven problems, because 1.msg and 01.msg share one line. The genuine message
// is not at fault by itself, only the pair is.
TEST(CheckMsgArea, ReportsEachFileThatIsNoReadableMessage) {
    TempDir dir;
    const std::string area = dir.file("area");
    post_messages(area, 0, {plain});  // 1.msg
    // The bytes of a good message are reused, so in the files copied from it the name alone can be
    // the problem.
    const std::string message = read_file(area + "/1.msg");
    write_file(area + "/01.msg", message);
    write_file(area + "/0.msg", message);
    write_file(area + "/70000.msg", message);
    write_file(area + "/123456789.msg", message);
    write_file(area + "/abc.MSG", message);
    // 100 bytes cannot hold the header of 190, while the name 5.msg is in order.
    write_file(area + "/5.msg", std::string(100, 'x'));
    // A directory with a message's name: the name passes, and the entry must be refused for what
    // it is.
    ASSERT_EQ(::mkdir((area + "/7.msg").c_str(), 0755), 0);

    const auto result = run_command(dir.path(), {"check", area, "--msg"});
    EXPECT_EQ(result.status, 1);
    // The lines are ordered by file name as text, not by number: 123456789.msg stands before
    // 5.msg, and 7.msg before 70000.msg. A fixed order keeps the comparison free of the order in
    // which the directory lists its entries.
    EXPECT_EQ(result.err,
              "msgbase: check: 0.msg: message numbers run from 1 to 65535\n"
              "msgbase: check: 1.msg: message 1 already has the file 01.msg; only one of them is "
              "read\n"
              "msgbase: check: 123456789.msg: the name is longer than 8.3; the area does not list "
              "it\n"
              "msgbase: check: 5.msg: 100 bytes, shorter than a message header (190 bytes)\n"
              "msgbase: check: 7.msg: is not a file\n"
              "msgbase: check: 70000.msg: message numbers run from 1 to 65535\n"
              "msgbase: check: abc.MSG: the name is not a message number; the area does not list "
              "it\n");
    EXPECT_EQ(result.out, area + ": 7 problems\n");
}

TEST(CheckMsgArea, AMissingDirectoryIsAnError) {
    TempDir dir;
    const auto result = run_command(dir.path(), {"check", dir.file("none"), "--msg"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "msgbase: check: cannot list the *.MSG area directory " + dir.file("none") + "\n");
}

// The area is named by its tag, through the built program. The summary still names the path from
// the record, mail, and not the tag MAIL.
TEST(CheckSquishBase, AWholeBaseHasNoProblems) {
    TempDir dir;
    post_messages(dir.file("mail"), type_squish, {plain, plain, plain});
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "MAIL", type_squish, "mail"));
    const auto result = run_executable(dir.path(), {"check", "MAIL"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "mail: no problems found\n");
}

TEST(CheckSquishBase, ADamagedBaseGivesStatus1AndOneLinePerProblem) {
    TempDir dir;
    const std::string base = dir.file("mail");
    post_messages(base, type_squish, {plain, plain});
    std::string data = read_file(base + ".sqd");
    data.replace(4, 4, std::string("\x05\0\0\0", 4));  // message_count 5 of 2
    write_file(base + ".sqd", data);

    const auto result = run_command(dir.path(), {"check", base, "--squish"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("message_count is 5"), std::string::npos) << result.err;
    // The number of problems that one wrong count causes is not fixed here. It is taken from
    // standard error and then compared with the summary.
    const std::size_t lines = std::count(result.err.begin(), result.err.end(), '\n');
    ASSERT_GT(lines, 0u) << result.err;
    // Steps from the start of one line to the next. After the last newline at equals the size and
    // the loop ends.
    for (std::size_t at = 0; at < result.err.size(); at = result.err.find('\n', at) + 1) {
        // 16 is the length of the prefix with its closing space, so each problem must start its
        // own line.
        EXPECT_EQ(result.err.compare(at, 16, "msgbase: check: "), 0) << result.err;
    }
    // One problem is written in the singular, so the expected text has to follow the count.
    EXPECT_EQ(result.out,
              base + ": " + std::to_string(lines) + (lines == 1 ? " problem\n" : " problems\n"));
}

TEST(CheckSquishBase, ABrokenFrameThroughTheCommand) {
    TempDir dir;
    post_messages(dir.file("mail"), type_squish, {plain});
    std::string data = read_file(dir.file("mail.sqd"));
    // The frame starts at offset 256. Four zero bytes replace its signature and the file keeps its
    // length, so nothing else moves.
    data.replace(256, 4, std::string(4, '\0'));  // the first frame's signature
    write_file(dir.file("mail.sqd"), data);
    const auto result = run_executable(dir.path(), {"check", "mail", "--squish"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("msgbase: check: ")) << result.err;
    EXPECT_TRUE(result.out.starts_with("mail: ")) << result.out;
    // Either form is accepted, because the broken frame may be reported in one line or in several.
    EXPECT_TRUE(result.out.ends_with(" problem\n") || result.out.ends_with(" problems\n"))
        << result.out;
}

TEST(CheckSquishBase, AMissingIndexIsAnErrorNotADamageReport) {
    TempDir dir;
    post_messages(dir.file("mail"), type_squish, {plain});
    // The data file stays and is whole. A base needs both files, so with one gone it counts as
    // absent, status 2, and not as damaged.
    ASSERT_EQ(std::remove(dir.file("mail.sqi").c_str()), 0);
    const auto result = run_command(dir.path(), {"check", dir.file("mail"), "--squish"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "msgbase: check: there is no Squish base " + dir.file("mail") +
                              " (its .sqd and .sqi files)\n");
}

}  // namespace
}  // namespace msgbase
