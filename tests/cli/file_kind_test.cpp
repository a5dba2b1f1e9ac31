// Files that are no regular files where a command wants one (a FIFO nobody writes to, a
// directory, a device), and *.MSG areas that are no directory: each command ends at once
// with one line that says what the path is. Run through the built command, which is killed
// if it waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/temp_dir.h"
#include "msgbase/area_file.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::post_messages;
using testing::run_executable;
using testing::TempDir;

struct KindCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
    int status = 1;  // check's for an area it could not look at is 2
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

// The working directory: AREA.DAT naming GENERAL, a *.MSG area whose message 1 is mail,
// whose 2.msg is a FIFO and 3.msg a directory; beside it the FIFO pipe and the directory
// folder.
class NotRegularFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        post_messages(area(), 0, {{header_of("A", "B", "C"), "", "text\r"}});
        ASSERT_EQ(::mkfifo((area() + "/2.msg").c_str(), 0666), 0);
        ASSERT_EQ(::mkdir((area() + "/3.msg").c_str(), 0777), 0);
        ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, area()));
        ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0666), 0);
        ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0777), 0);
    }
    std::string area() const { return dir.file("general"); }

    TempDir dir;
};

class RefusedPaths : public NotRegularFiles, public ::testing::WithParamInterface<KindCase> {};

TEST_P(RefusedPaths, EndAtOnceWithOneLine) {
    const auto result = run_executable(dir.path(), GetParam().arguments);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPaths,
    ::testing::Values(
        KindCase{"AreasOfAFifo",
                 {"areas", "pipe"},
                 "msgbase: areas: cannot open the area file pipe: it is not a regular file\n"},
        KindCase{"AreasOfADirectory",
                 {"areas", "folder"},
                 "msgbase: areas: cannot open the area file folder: it is a directory\n"},
        KindCase{"AreasOfADevice",
                 {"areas", "/dev/zero"},
                 "msgbase: areas: cannot open the area file /dev/zero: it is not a regular "
                 "file\n"},
        KindCase{"ListThroughAFifoAreaFile",
                 {"list", "GENERAL", "--area-file", "pipe"},
                 "msgbase: list: cannot open the area file pipe: it is not a regular file\n"},
        KindCase{"ShowThroughADirectoryAreaFile",
                 {"show", "GENERAL", "1", "--area-file", "folder"},
                 "msgbase: show: cannot open the area file folder: it is a directory\n"},
        KindCase{"AddAreaToAFifo",
                 {"add-area", "pipe", "NEW", "new"},
                 "msgbase: add-area: cannot write the area file pipe: it is not a regular "
                 "file\n"},
        KindCase{"ListOfAFifoAsArea",
                 {"list", "pipe", "--msg"},
                 "msgbase: list: cannot open the *.MSG area pipe: it is not a directory\n"},
        KindCase{"CheckOfAFifoAsArea",
                 {"check", "pipe", "--msg"},
                 "msgbase: check: cannot list the *.MSG area directory pipe: it is not a "
                 "directory\n",
                 2},
        KindCase{"ShowOfAMessageFileThatIsAFifo",
                 {"show", "GENERAL", "2"},
                 "msgbase: show: there is no message 2\n"},
        KindCase{"ShowOfAMessageFileThatIsADirectory",
                 {"show", "GENERAL", "3"},
                 "msgbase: show: there is no message 3\n"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(NotRegularFiles, ListShowsOnlyTheMessageThatIsAFile) {
    const auto result = run_executable(dir.path(), {"list", "GENERAL"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find("\n     2 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n     1 "), std::string::npos) << result.out;
}

TEST_F(NotRegularFiles, CheckReportsEachMessageFileThatIsNoFile) {
    const auto result = run_executable(dir.path(), {"check", "GENERAL"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "msgbase: check: 2.msg: is not a file\nmsgbase: check: 3.msg: is not a file\n");
    EXPECT_EQ(result.out, area() + ": 2 problems\n");
}

}  // namespace
}  // namespace msgbase
