// repair: one line for each change on standard output, a summary line, and an area that check
// then finds whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "msgbase/squish/formats.h"
#include "tests/cli/cli_fixture.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::make_old;
using testing::patch_u32;
using testing::path_exists;
using testing::post_messages;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

// Damages areas in known ways, runs repair and checks its report, its exit status and the files
// afterwards. The Squish tests overwrite single fields and let check judge the base before and
// after. The RepairMsg tests start from a sound two-message area and add leftover files, some aged
// with make_old and some fresh, since age decides whether a draft is removed or left alone. Dry
// runs must report the same changes and write nothing.
const testing::Message plain{header_of("Jane", "Sysop", "Hi"), "", "text\r"};

// Counts newline characters, so a last line without one would not be counted.
std::size_t lines_in(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(RepairSquish, MendsADamagedBaseThatCheckThenFindsWhole) {
    TempDir dir;
    const std::string base = dir.file("mail");
    post_messages(base, type_squish, {plain, plain, plain});
    patch_u32(base + ".sqd", 4, 7);   // message_count
    // Offset 8 lies in the first index entry, which is why the report below speaks of index entry
    // 0.
    patch_u32(base + ".sqi", 8, 99);  // a name hash
    ASSERT_EQ(run_command(dir.path(), {"check", base, "--squish"}).status, 1);

    const auto dry = run_command(dir.path(), {"repair", base, "--squish", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("nothing written"), std::string::npos) << dry.out;
    // Check still fails after the dry run, which shows that the damage was only reported.
    EXPECT_EQ(run_command(dir.path(), {"check", base, "--squish"}).status, 1);

    const auto result = run_command(dir.path(), {"repair", base, "--squish"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("message_count 7 set to 3\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("index entry 0: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(base + ": 2 changes\n"), std::string::npos) << result.out;
    // Two changes and the summary make three lines, so a repair of anything beyond the two patched
    // fields would fail here.
    EXPECT_EQ(lines_in(result.out), 3u) << result.out;
    EXPECT_EQ(run_command(dir.path(), {"check", base, "--squish"}).status, 0);
    // A second run must find no work, so the first one left nothing half mended.
    EXPECT_EQ(run_command(dir.path(), {"repair", base, "--squish"}).out,
              base + ": nothing to repair\n");
}

TEST(RepairSquish, ReportsAMissingBaseAndMakesNothing) {
    TempDir dir;
    const auto result = run_command(dir.path(), {"repair", dir.file("none"), "--squish"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("msgbase: repair: cannot open"), std::string::npos) << result.err;
    EXPECT_FALSE(path_exists(dir.file("none.sqd")));
    EXPECT_FALSE(path_exists(dir.file("none.sqi")));
}

// Gives each test its own area holding 1.msg and 2.msg. The members are initialised in the order
// they are declared, so dir has to stay above area, which is built from it.
class RepairMsg : public ::testing::Test {
  protected:
    void SetUp() override {
        post_messages(area, 0, {plain, plain});
        first = read_file(area + "/1.msg");
    }

    TempDir dir;
    std::string area = dir.file("area");
    std::string first;
};

TEST_F(RepairMsg, RemovesLeftoversAndNumbersNoDraft) {
    write_file(area + "/posting-0000abcd.tmp", first.substr(0, 100));  // a torn draft
    // A hard link gives 2.msg a second name that looks like a draft. Removing that name must leave
    // the message readable under its own.
    ASSERT_EQ(::link((area + "/2.msg").c_str(), (area + "/posting-12345678.tmp").c_str()), 0);
    write_file(area + "/9.msg", "");
    for (const char* name : {"/posting-0000abcd.tmp", "/posting-12345678.tmp", "/9.msg"}) {
        make_old(area + name);
    }
    const std::string second = read_file(area + "/2.msg");

    const auto result = run_command(dir.path(), {"repair", area, "--msg"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The whole output is compared, so the order of the lines counts too: 9.msg, then the two
    // drafts by name.
    EXPECT_EQ(result.out,
              "9.msg: an empty message file, removed\n"
              "posting-0000abcd.tmp: a draft no writer holds, removed\n"
              "posting-12345678.tmp: a draft no writer holds, removed\n" +
                  area + ": 3 changes\n");
    EXPECT_FALSE(path_exists(area + "/posting-0000abcd.tmp"));
    EXPECT_FALSE(path_exists(area + "/posting-12345678.tmp"));
    EXPECT_FALSE(path_exists(area + "/9.msg"));
    EXPECT_EQ(read_file(area + "/2.msg"), second);  // its second name went, the message stays
    EXPECT_FALSE(path_exists(area + "/3.msg"));     // no draft became a message
    EXPECT_EQ(run_command(dir.path(), {"check", area, "--msg"}).status, 0);
}

TEST_F(RepairMsg, LeavesWhatAWriterMayStillHoldAndTwoFilesForOneNumber) {
    // This draft is not passed to make_old, so it counts as one that a writer may still be
    // filling.
    write_file(area + "/posting-0000abcd.tmp", "being written");
    // 1.MSG and 1.msg are two files only where file names are case-sensitive; elsewhere this write
    // would replace the first message.
    write_file(area + "/1.MSG", first);
    write_file(area + "/renumber.plan", "a plan");
    const auto result = run_command(dir.path(), {"repair", area, "--msg"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("1.msg: a second file for message 1 beside 1.MSG"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("posting-0000abcd.tmp: a draft no writer holds? changed"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(area + ": nothing to repair\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("renumber.plan: a renumber was cut short"), std::string::npos)
        << result.out;
    // The three problems are the doubled number, the fresh draft and the plan file. None is a
    // change, so standard output says there is nothing to repair while the status is 1.
    EXPECT_EQ(result.err, "msgbase: repair: 3 problems left as they are\n");
    EXPECT_EQ(read_file(area + "/posting-0000abcd.tmp"), "being written");
    EXPECT_EQ(read_file(area + "/1.MSG"), first);
    EXPECT_EQ(read_file(area + "/1.msg"), first);
}

TEST_F(RepairMsg, ADryRunRemovesNothing) {
    write_file(area + "/9.msg", "");
    make_old(area + "/9.msg");
    const auto result = run_command(dir.path(), {"repair", area, "--msg", "--dry-run"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The dry run says "to remove" where a real run says "removed", and a single change takes the
    // singular.
    EXPECT_EQ(result.out, "9.msg: an empty message file, to remove\n" + area +
                              ": 1 change to make; nothing written\n");
    EXPECT_TRUE(path_exists(area + "/9.msg"));
}

}  // namespace
}  // namespace msgbase
